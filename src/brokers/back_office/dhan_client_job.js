    const clientId = String(user.entity_id || user.client_id || '').toUpperCase();
    if (!/^[A-Za-z0-9]{4,12}$/.test(clientId)) {
      throw new Error('could not read the client ID from the Dhan session');
    }
    post('CLIENT', clientId, defaultFirstYear);
