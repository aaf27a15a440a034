  // Logged in while Angel One's trading pages (below "/trade", on the start
  // page's own host and port) hold a "sessionToken" that has not expired.
  // Posts nothing otherwise; any error is swallowed.
  try {
    const onAngelOne =
      webHost !== '' &&
      location.host.toLowerCase() === webHost &&
      location.pathname.startsWith('/trade');
    const token = onAngelOne ? window.localStorage.getItem('sessionToken') : null;
    if (token) {
      const part = token.split('.')[1].replace(/-/g, '+').replace(/_/g, '/');
      const padded = part + '='.repeat((4 - (part.length % 4)) % 4);
      const bytes = Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
      const claims = JSON.parse(new TextDecoder().decode(bytes));
      if (Number(claims.exp) * 1000 > Date.now()) post('LOGGEDIN');
    }
  } catch (e) {}
