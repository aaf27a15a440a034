    if (!reportsApi) {
      throw new Error('Fyers downloads are not set up in this build (reports address missing)');
    }

    // DD/MM/YYYY of a YYYY-MM-DD date, as the ledger file writes its range.
    const dayMonthYear = (date) => `${date.slice(8, 10)}/${date.slice(5, 7)}/${date.slice(0, 4)}`;

    // Whether the text holds "Client ID," and this client, not a longer ID.
    const namesClient = (text) => {
      const mark = 'Client ID,' + clientId;
      for (let at = text.indexOf(mark); at >= 0; at = text.indexOf(mark, at + 1)) {
        if (!/[A-Za-z0-9]/.test(text.charAt(at + mark.length))) return true;
      }
      return false;
    };

    const fyersTradebook = async (report, year, from, to, label) => {
      post('LOG', `${label} trade book: downloading…`);
      const answer = await fyersReportJob(
        `${label} trade book`,
        'tradebook_report',
        `from_date=${from}&to_date=${to}&product_type=0&segment_type=0&exchange_type=0`,
      );
      const filter = answer.body.data.filter || {};
      if (filter.frmStr !== from || filter.toStr !== to) {
        throw new Error(
          `${label} trade book: Fyers answered for ${filter.frmStr ?? ''} to ${filter.toStr ?? ''}`,
        );
      }
      const rows = answer.body.data.table_data;
      if (!Array.isArray(rows) || rows.length === 0) {
        post('EMPTY', report, year, from, to);
        return;
      }
      post('FILE', report, year, from, to, clientId, answer.text);
    };

    const fyersLedger = async (report, year, from, to, label) => {
      post('LOG', `${label} ledger: downloading…`);
      const answer = await fyersReportJob(
        `${label} ledger`,
        'ledger',
        `from_date=${from}&to_date=${to}&transaction_type=0&segment_type=0&exchange_type=0` +
          '&download_type=csv',
      );
      // A signed storage link; none when there is nothing for these dates
      // (before the account opened, say).
      const link = answer.body.data.report_path;
      if (link === undefined || link === null || link === '') {
        post('EMPTY', report, year, from, to);
        return;
      }
      if (!String(link).includes(`_${from}_to_${to}.csv`)) {
        throw new Error(`${label} ledger: Fyers gave no file for these dates`);
      }
      await pause(1500, 3000);
      let response;
      try {
        response = await fetch(String(link), { cache: 'no-store', credentials: 'omit' });
      } catch (e) {
        throw new Error(`${label} ledger: the file did not download (HTTP 0)`);
      }
      if (!response.ok) {
        throw new Error(`${label} ledger: the file did not download (HTTP ${response.status})`);
      }
      const text = await response.text();
      const range = `Date Range,From ${dayMonthYear(from)} to ${dayMonthYear(to)}`;
      if (!namesClient(text) || !text.includes(range)) {
        throw new Error(`${label} ledger: the file is for another client or period`);
      }
      const lines = text.split(/\r?\n/);
      const header = lines.findIndex((line) => line.startsWith('Date,Transaction type'));
      const rows =
        header < 0
          ? []
          : lines.slice(header + 1).filter((line) => {
              if (line.trim() === '') return false;
              const type = (line.split(',')[1] || '').trim().toLowerCase();
              return type !== 'opening balance';
            });
      if (rows.length === 0) {
        post('EMPTY', report, year, from, to);
        return;
      }
      post('FILE', report, year, from, to, clientId, text);
    };

    const runJob = (report, year, from, to, label) =>
      report === 'LEDGER'
        ? fyersLedger(report, year, from, to, label)
        : fyersTradebook(report, year, from, to, label);
