    // Why a statement was refused: the JSON answer's own words when it has
    // them, else the HTTP status.
    const refusal = (status, text) => {
      try {
        const answer = JSON.parse(text);
        const description = answer && answer.status && answer.status.description;
        if (description) return String(description);
        if (answer && answer.message) return String(answer.message);
      } catch (e) {}
      return `HTTP ${status}`;
    };

    const runJob = async (report, year, from, to, label) => {
      const tradebook = report !== 'LEDGER';
      const what = `${label} ${tradebook ? 'trade book' : 'ledger'}`;
      post('LOG', `${what}: downloading…`);
      const body = { party_code: clientId, start_date: from, end_date: to, format_type: 'XLSX' };
      let response;
      if (tradebook) {
        if (!postTradeApi) throw notSetUp('post-trade address');
        response = await angelPost(`${postTradeApi}/v1/download/statement`, {
          ...body,
          statement_type: 'tradesandcharges',
        });
      } else {
        if (!ledgerApi) throw notSetUp('ledger address');
        response = await angelPost(`${ledgerApi}/web/v2/download/ledger-statement`, body, {
          'x-consumer': 'Spark-Web',
        });
      }
      const bytes = new Uint8Array(await response.arrayBuffer());
      if (!response.ok || bytes.length < 2 || bytes[0] !== 0x50 || bytes[1] !== 0x4b) {
        const text = new TextDecoder().decode(bytes);
        throw new Error(`${what}: Angel One refused the request (${refusal(response.status, text)})`);
      }
      // Never EMPTY: an empty statement is a workbook whose rows the
      // program counts as none.
      post('FILE', report, year, from, to, clientId, bytesBase64(bytes));
    };
