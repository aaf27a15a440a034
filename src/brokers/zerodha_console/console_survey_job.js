    // [code, heat map, caption, [[year, from, to], ...]] per segment.
    const segments = /*@SEGMENTS@*/;

    let client = '';
    for (let tries = 0; tries < 40 && !client; tries++) {
      if (tries > 0) await pause(400, 700);
      const element = document.querySelector('.user-id');
      if (!element) continue;
      const words = element.textContent.trim().split(/\s+/);
      const word = words[words.length - 1].toUpperCase();
      if (/^[A-Z0-9]{4,12}$/.test(word)) client = word;
    }
    if (!client) throw new Error('could not read the client ID from the Console page');
    post('CLIENT', client);

    for (const [code, heatMap, caption, ranges] of segments) {
      if (ranges.length === 0) continue;
      await pause(2500, 5000);
      const from = ranges[0][1];
      const to = ranges[ranges.length - 1][2];
      const counts = new Map();
      const add = (year, count) => counts.set(year, (counts.get(year) || 0) + count);

      if (heatMap) {
        const address =
          '/api/reports/tradebook/heatmap?segment=' + code + '&from_date=' + from +
          '&to_date=' + to;
        // Right when it holds this segment only and no day outside the span.
        const judge = (answer) => {
          const result = answer.json && answer.json.data && answer.json.data.result;
          if (!result || typeof result !== 'object' || Array.isArray(result)) return null;
          for (const key of Object.keys(result)) if (key !== code) return null;
          const days = result[code] || {};
          if (typeof days !== 'object') return null;
          for (const day of Object.keys(days)) {
            if (!/^\d{4}-\d{2}-\d{2}$/.test(day) || day < from || day > to) return null;
          }
          return JSON.stringify(result);
        };
        const answer = await settle(address, judge, code + ' trades');
        const days = answer.json.data.result[code] || {};
        for (const [day, trades] of Object.entries(days)) {
          const count = (Number((trades && trades.buy) || 0) || 0) +
            (Number((trades && trades.sell) || 0) || 0);
          const range = ranges.find(([, first, last]) => day >= first && day <= last);
          if (range && count > 0) add(range[0], count);
        }
      } else {
        // Without a heat map the trade book's oldest and newest trades give
        // the span worth asking about, and each year in it is counted.
        const base = tradebookQuery(code, from, to);
        const edgeJudge = (answer) => {
          const total = totalOf(answer);
          const rows = answer.json && answer.json.data && answer.json.data.result;
          if (total === null || !Array.isArray(rows)) return null;
          return total + ' ' + (rows.length > 0 ? dayOf(rows[0].trade_date) : '');
        };
        const firstDay = (answer) => {
          const rows = answer.json.data.result;
          return totalOf(answer) > 0 && rows.length > 0 ? dayOf(rows[0].trade_date) : '';
        };
        const oldest = firstDay(await settle(base + '&sort_desc=false', edgeJudge, code + ' trades'));
        if (oldest) {
          await pause(2500, 5000);
          const newest =
            firstDay(await settle(base + '&sort_desc=true', edgeJudge, code + ' trades')) || to;
          const totalJudge = (answer) => {
            const total = totalOf(answer);
            return total === null ? null : String(total);
          };
          for (const [year, first, last] of ranges) {
            if (last < oldest || first > newest) continue;
            await pause(2500, 5000);
            const answer = await settle(
              tradebookQuery(code, first, last) + '&sort_desc=false', totalJudge,
              code + ' trades');
            const total = totalOf(answer);
            if (total > 0) add(year, total);
          }
        }
      }

      const years = [...counts.keys()].sort((a, b) => a - b);
      post('LOG', caption + ': ' +
        (years.length === 0 ? 'no trades'
          : years.map((year) => yearText(year) + ' ' + counts.get(year)).join(', ')));
      post('COUNTS', code, years.map((year) => year + '=' + counts.get(year)).join(','));
    }
    post('SURVEYED');
