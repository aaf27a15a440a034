  // Logged in once Dhan's web application holds its stored session (both
  // "userdata" and "lsKey") on the start page's own host and port. Posts
  // nothing otherwise; any error is swallowed.
  try {
    const onDhan = webHost !== '' && location.host.toLowerCase() === webHost;
    const storage = window.localStorage;
    if (onDhan && storage.getItem('userdata') !== null && storage.getItem('lsKey') !== null) {
      post('LOGGEDIN');
    }
  } catch (e) {}
