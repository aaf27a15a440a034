    // Angel One's services take the session from its cookies and a few
    // headers of the web application's own.
    const notSetUp = (what) =>
      new Error(`Angel One downloads are not set up in this build (${what} missing)`);
    const uuid = () =>
      crypto.randomUUID
        ? crypto.randomUUID()
        : '10000000-1000-4000-8000-100000000000'.replace(/[018]/g, (c) =>
            (Number(c) ^ (crypto.getRandomValues(new Uint8Array(1))[0] & (15 >> (Number(c) / 4))))
              .toString(16),
          );
    const deviceId = window.localStorage.getItem('ABUUID') || uuid();

    // POST of a JSON body with the session's headers (and any extra ones):
    // the response, once the session is known to stand.
    const angelPost = async (url, body, extraHeaders = {}) => {
      const response = await fetch(url, {
        method: 'POST',
        credentials: 'include',
        cache: 'no-store',
        headers: {
          'content-type': 'application/json',
          'x-tokentype': 'non_trade_access_token',
          'app-version': 'sparkweb1',
          applicationname: 'Spark-Web',
          'x-deviceid': deviceId,
          'x-requestid': uuid(),
          ...extraHeaders,
        },
        body: JSON.stringify(body),
      });
      if (response.status === 401 || response.status === 403) {
        throw new Error('the Angel One session has ended; log in again');
      }
      return response;
    };

    // Bytes as base64, turned into text in chunks of 32768 bytes.
    const bytesBase64 = (bytes) => {
      let binary = '';
      for (let i = 0; i < bytes.length; i += 32768) {
        binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
      }
      return btoa(binary);
    };
