    // Console's own pages send the public_token cookie back as X-CSRFTOKEN.
    const tokenCookie = document.cookie
      .split(';')
      .map((part) => part.trim())
      .find((part) => part.startsWith('public_token='));
    if (!tokenCookie) throw new Error('Console session not found; log in again.');
    const consoleHeaders = {
      'X-CSRFTOKEN': decodeURIComponent(tokenCookie.slice('public_token='.length)),
      Accept: 'application/json, text/plain, */*',
    };

    // What a judge returns for an answer that is right beyond doubt.
    const PROVEN = { proven: true };
    const PENDING = { pending: true };

    // One GET on the Console site: {json} for a JSON answer, {text} for any
    // other (the CSV downloads), with the content-disposition header;
    // PENDING while Console is still preparing the report.
    const consoleFetch = async (address) => {
      const answer = await fetch(address, {
        method: 'GET',
        cache: 'no-store',
        credentials: 'same-origin',
        headers: consoleHeaders,
      });
      const disposition = answer.headers.get('content-disposition') || '';
      const type = answer.headers.get('content-type') || '';
      if (!type.includes('json')) {
        if (!answer.ok) throw new Error('HTTP ' + answer.status);
        return { text: await answer.text(), disposition };
      }
      const body = await answer.json();
      if (!body || body.status !== 'success') {
        throw new Error((body && body.message) || 'Console refused the request');
      }
      const state = body.data && body.data.state;
      if (state === 'PENDING' || state === 'STARTED') return PENDING;
      return { json: body, disposition };
    };

    // Console sometimes answers with stale or partial data, so an answer is
    // taken only when its judge proves it, or when it signs the same as the
    // answer before it once 12 seconds have passed since the first fetch.
    // The judge returns PROVEN, a signature text, or nothing for a wrong
    // answer (asked again).
    const settle = async (address, judge, name) => {
      const started = Date.now();
      let previous = null;
      for (let fetches = 1; fetches <= 45; fetches++) {
        const answer = await consoleFetch(address);
        if (answer !== PENDING) {
          const verdict = judge(answer);
          if (verdict === PROVEN) return answer;
          if (typeof verdict === 'string') {
            if (verdict === previous && Date.now() - started >= scaled(12000)) return answer;
            previous = verdict;
          } else {
            previous = null;
          }
        }
        if (fetches < 45) await pause(1500, 3000);
      }
      throw new Error(name + ': Console gave no consistent answer; try again later');
    };

    // The fields of one CSV line: commas inside double quotes do not split,
    // and the quotes themselves are dropped.
    const csvFields = (line) => {
      const fields = [];
      let field = '';
      let quoted = false;
      for (const ch of line) {
        if (ch === '"') {
          quoted = !quoted;
        } else if (ch === ',' && !quoted) {
          fields.push(field);
          field = '';
        } else {
          field += ch;
        }
      }
      fields.push(field);
      return fields;
    };
    // The lines after the header that are not blank.
    const csvDataLines = (text) =>
      text
        .split('\n')
        .slice(1)
        .map((line) => line.replace(/\r$/, ''))
        .filter((line) => line.trim() !== '');

    const yearText = (year) => year + '-' + String((year + 1) % 100).padStart(2, '0');
    const dayOf = (value) => String(value === undefined || value === null ? '' : value).slice(0, 10);
    const tradebookQuery = (segment, from, to) =>
      '/api/reports/tradebook?segment=' + segment + '&from_date=' + from + '&to_date=' + to +
      '&page=1&sort_by=order_execution_time';
    const totalOf = (answer) => {
      const pagination = answer.json && answer.json.data && answer.json.data.pagination;
      const total = pagination ? pagination.total : undefined;
      return Number.isInteger(total) && total >= 0 ? total : null;
    };
