  // Logged in once the Fyers web application holds its session cookie.
  // Posts nothing otherwise; any error is swallowed.
  try {
    const host = location.hostname.toLowerCase();
    const domain = webDomain.toLowerCase();
    const onFyers = domain !== '' && (host === domain || host.endsWith('.' + domain));
    const hasSession = document.cookie
      .split(';')
      .some((pair) => pair.trim().split('=')[0] === '_FYERS');
    if (onFyers && hasSession) post('LOGGEDIN');
  } catch (e) {}
