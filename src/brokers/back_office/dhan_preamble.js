    // Dhan's web application keeps its session in local storage, each value
    // encrypted (AES-CBC, a fixed IV) under a key derived from fixed
    // material; its interface takes each request's payload encrypted under
    // the session's own key ("lsKey") and a fresh IV.
    const notSetUp = (what) =>
      new Error(`Dhan downloads are not set up in this build (${what} missing)`);
    if (!keyPassword) throw notSetUp('session key password');
    if (!keySalt) throw notSetUp('session key salt');
    if (!keyIv) throw notSetUp('session key IV');

    const hexBytes = (hex) =>
      Uint8Array.from(hex.match(/../g) || [], (pair) => parseInt(pair, 16));
    const base64Bytes = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    const bytesBase64 = (bytes) => {
      let binary = '';
      for (let i = 0; i < bytes.length; i += 32768) {
        binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
      }
      return btoa(binary);
    };

    const storeKey = await crypto.subtle.deriveKey(
      {
        name: 'PBKDF2',
        salt: hexBytes(keySalt),
        iterations: 1000,
        hash: 'SHA-1',
      },
      await crypto.subtle.importKey('raw', new TextEncoder().encode(keyPassword), 'PBKDF2', false, [
        'deriveKey',
      ]),
      { name: 'AES-CBC', length: 128 },
      false,
      ['decrypt'],
    );
    // A stored value as text: a missing value, or one that does not decrypt,
    // reads as empty.
    const stored = async (name) => {
      const value = window.localStorage.getItem(name);
      if (value === null || value === '') return '';
      try {
        const plain = await crypto.subtle.decrypt(
          { name: 'AES-CBC', iv: hexBytes(keyIv) },
          storeKey,
          base64Bytes(value),
        );
        return new TextDecoder().decode(plain);
      } catch (e) {
        return '';
      }
    };

    // The application writes "lsKey" a moment after the login page goes.
    let lsKey = null;
    for (let tries = 0; tries < 30; tries += 1) {
      lsKey = window.localStorage.getItem('lsKey');
      if (lsKey) break;
      if (tries < 29) await pause(1000, 1000);
    }
    let user = null;
    try {
      user = JSON.parse(await stored('userdata'));
    } catch (e) {
      user = null;
    }
    if (!user || typeof user !== 'object' || !lsKey) {
      throw new Error('Dhan session not found; log in again.');
    }
    const token = (await stored('TxnToken')) || user.token_id;
    let requestKey;
    try {
      requestKey = await crypto.subtle.importKey('raw', base64Bytes(lsKey), 'AES-CBC', false, [
        'encrypt',
      ]);
    } catch (e) {
      throw new Error('Dhan session not found; log in again.');
    }

    // POST of a request to the misc interface (a path below it, or a whole
    // address): the answer's JSON body.
    const dhanPost = async (path, payload) => {
      if (!miscApi && !/^https?:\/\//.test(path)) throw notSetUp('misc API address');
      const iv = crypto.getRandomValues(new Uint8Array(16));
      const plain = new TextEncoder().encode(
        JSON.stringify({ ...payload, client_id: user.entity_id }),
      );
      const sealed = new Uint8Array(
        await crypto.subtle.encrypt({ name: 'AES-CBC', iv }, requestKey, plain),
      );
      const response = await fetch(/^https?:\/\//.test(path) ? path : miscApi + path, {
        method: 'POST',
        cache: 'no-store',
        headers: {
          'Content-Type': 'application/json',
          Accept: 'application/json, text/plain, */*',
          source: 'W',
        },
        body: JSON.stringify({
          entity_id: String(user.login_id),
          source: 'W',
          token_id: token,
          data: bytesBase64(sealed),
          iv: bytesBase64(iv),
        }),
      });
      const text = await response.text();
      let body;
      try {
        body = JSON.parse(text);
      } catch (e) {
        body = undefined;
      }
      if (response.status === 401 || (body && body.dh_error_code === 'DH-9000')) {
        throw new Error('the Dhan session has ended; log in again');
      }
      if (body === null || typeof body !== 'object') {
        throw new Error(`Dhan answered HTTP ${response.status} without data`);
      }
      return body;
    };
