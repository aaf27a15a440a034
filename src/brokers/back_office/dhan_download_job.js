    const loggedIn = String(user.entity_id || '').toUpperCase();
    if (loggedIn !== clientId) throw new Error(`logged in as ${loggedIn}, not ${clientId}`);

    // The envelope the program reads back: the rows as Dhan answered them
    // with the client and the period.
    const envelope = (kind, from, to, rows) =>
      JSON.stringify({
        dhan_report: kind,
        client_id: clientId,
        from_date: from,
        to_date: to,
        data: rows,
      });

    // An amount in paise, exactly from its decimal text (a number's too),
    // half away from zero; empty or unreadable is 0.
    const paise = (value) => {
      const text = String(value ?? '')
        .trim()
        .replace(/,/g, '');
      const match = /^([+-]?)(\d*)(?:\.(\d*))?$/.exec(text);
      if (!match || (match[2] === '' && (match[3] ?? '') === '')) return 0n;
      const fraction = (match[3] ?? '') + '000';
      let whole = BigInt(match[2] || '0') * 100n + BigInt(fraction.slice(0, 2));
      if (fraction.charCodeAt(2) >= 53) whole += 1n;
      return match[1] === '-' ? -whole : whole;
    };

    // A ledger date ("Apr 02, 2024", or YYYY-MM-DD) as YYYY-MM-DD, read as
    // that day at noon; '' when it does not read.
    const ledgerDay = (value) => {
      const text = String(value ?? '').trim();
      if (/^\d{4}-\d{2}-\d{2}$/.test(text)) return text;
      const at = new Date(`${text} 12:00`);
      if (text === '' || Number.isNaN(at.getTime())) return '';
      const two = (n) => String(n).padStart(2, '0');
      return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
    };

    const dhanTradebook = async (report, year, from, to, label) => {
      const what = `${label} trade book`;
      post('LOG', `${what}: downloading…`);
      const rows = [];
      const seen = new Set();
      for (let page = 0; ; page += 1) {
        if (page > 500) throw new Error(`${what}: too many pages`);
        if (page > 0) await pause(1500, 3500);
        const answer = await dhanPost('TradeHistory', {
          from_date: from,
          to_date: to,
          page_value: String(page),
          limit: '100',
        });
        if (answer.status !== 'success') {
          const message = String(answer.message ?? '');
          if (/no (trade|data|record)/i.test(message)) break;
          throw new Error(`${what}: ${message || 'Dhan refused the request'}`);
        }
        const pageRows = Array.isArray(answer.data) ? answer.data : [];
        for (const row of pageRows) {
          const key = JSON.stringify(row);
          if (seen.has(key)) {
            throw new Error(`${what}: Dhan repeated a trade across pages; try again later`);
          }
          seen.add(key);
          if (row && row.client_id !== undefined && row.client_id !== null) {
            if (String(row.client_id).toUpperCase() !== clientId) {
              throw new Error(`${what}: a trade of another client`);
            }
          }
          const date = String(row && row.trade_date !== undefined ? row.trade_date : '');
          if (!(date >= from && date <= to)) {
            throw new Error(`${what}: Dhan answered with a trade of ${date}`);
          }
          rows.push(row);
        }
        if (pageRows.length < 100) break;
      }
      if (rows.length === 0) {
        post('EMPTY', report, year, from, to);
        return;
      }
      post('FILE', report, year, from, to, clientId, envelope('tradebook', from, to, rows));
    };

    const dhanLedger = async (report, year, from, to, label) => {
      const what = `${label} ledger`;
      post('LOG', `${what}: downloading…`);
      const answer = await dhanPost('BoLedgerReport', { from_date: from, to_date: to });
      if (answer.status !== 'success') {
        throw new Error(`${what}: ${String(answer.message ?? '') || 'Dhan refused the request'}`);
      }
      const entries = Array.isArray(answer.data) ? answer.data : [];
      const balanceLine = (entry) => {
        const narration = String((entry && entry.narration) ?? '')
          .trim()
          .toUpperCase();
        return narration === 'OPENING BALANCE' || narration === 'CLOSING BALANCE';
      };
      // Dhan lists the newest line first.
      const lines = entries.filter((e) => e && e.vouchernumber && !balanceLine(e));
      if (lines.length === 0) {
        post('EMPTY', report, year, from, to);
        return;
      }
      const clients = new Set(
        entries.filter((e) => e && e.clientcode).map((e) => String(e.clientcode)),
      );
      for (let i = 0; i < lines.length; i += 1) {
        const line = lines[i];
        if (line.clientcode && clients.size > 1) throw new Error(`${what}: lines of two clients`);
        const date = ledgerDay(line.voucherdate);
        if (date === '' || date < from || date > to) {
          throw new Error(`${what}: Dhan answered with a line of ${line.voucherdate ?? ''}`);
        }
        const older = lines[i + 1];
        if (older !== undefined) {
          const miss =
            paise(older.runbal) - paise(line.debit) + paise(line.credit) - paise(line.runbal);
          if (miss > 1n || miss < -1n) {
            throw new Error(
              `${what}: the running balance breaks at ${line.voucherdate ?? ''}; try again later`,
            );
          }
        }
      }
      post('FILE', report, year, from, to, clientId, envelope('ledger', from, to, entries));
    };

    const runJob = (report, year, from, to, label) =>
      report === 'LEDGER'
        ? dhanLedger(report, year, from, to, label)
        : dhanTradebook(report, year, from, to, label);
