    // The client ID is the token's fy_id claim.
    let clientId = '';
    try {
      const part = fyersToken.split('.')[1].replace(/-/g, '+').replace(/_/g, '/');
      const padded = part + '='.repeat((4 - (part.length % 4)) % 4);
      const bytes = Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
      const claims = JSON.parse(new TextDecoder().decode(bytes));
      clientId = String(claims.fy_id).toUpperCase();
    } catch (e) {
      clientId = '';
    }
    if (!/^[A-Za-z0-9]{4,12}$/.test(clientId)) {
      throw new Error('could not read the client ID from the Fyers session');
    }

    // The earliest year the reports interface offers; the default when it
    // cannot tell.
    let firstYear = defaultFirstYear;
    try {
      const data = (await fyersGet('config')).body.data || {};
      const years = [];
      for (const list of [data.trade_book_financial_years, data.ledger_financial_years]) {
        for (const entry of Array.isArray(list) ? list : []) {
          const name = typeof entry === 'string' ? entry : entry && entry.name;
          const digits = /\d{4}/.exec(String(name));
          if (digits && Number(digits[0]) > 2000) years.push(Number(digits[0]));
        }
      }
      if (years.length > 0) firstYear = Math.min(...years);
    } catch (e) {
      firstYear = defaultFirstYear;
    }
    post('CLIENT', clientId, firstYear);
