    // [report, segment, year, from, to, expected trades or -1] per job.
    const jobs = /*@JOBS@*/;

    // The client ID the file name in content-disposition carries:
    // "tradebook-AB1234-..." or "ledger-AB1234...".
    const clientOfFile = (disposition) => {
      const found = /(?:tradebook|ledger)-([^-.]*)/.exec(disposition);
      return found && /^[A-Za-z0-9]+$/.test(found[1]) ? found[1].toUpperCase() : '';
    };
    const balanceLine = (fields) => /^(opening|closing) balance$/i.test(fields[0].trim());
    const within = (day, from, to) => /^\d{4}-\d{2}-\d{2}$/.test(day) && day >= from && day <= to;

    for (let index = 0; index < jobs.length; index++) {
      const [report, segment, year, from, to, expected] = jobs[index];
      if (index > 0) await pause(6000, 12000);
      const whole = from === year + '-04-01' && to === year + 1 + '-03-31';
      const label = 'FY ' + yearText(year) + (whole ? '' : ' (' + from + ' to ' + to + ')');

      if (report === 'TRADEBOOK') {
        const name = label + ' ' + segment + ' trade book';
        post('LOG', name + ': downloading…');
        let count = expected;
        if (count < 0) {
          const totalJudge = (answer) => {
            const total = totalOf(answer);
            return total === null ? null : String(total);
          };
          const answer = await settle(
            tradebookQuery(segment, from, to) + '&sort_desc=false', totalJudge, name);
          count = totalOf(answer);
          if (count === 0) {
            post('EMPTY', report, segment, year, from, to);
            continue;
          }
          await pause(1500, 3000);
        }
        // Only the whole trade book proves itself: as many trades as
        // counted, every one dated inside the period.
        const judge = (answer) => {
          if (typeof answer.text !== 'string') return null;
          const lines = csvDataLines(answer.text);
          if (lines.length !== count) return null;
          for (const line of lines) {
            if (!within(dayOf(csvFields(line)[2]), from, to)) return null;
          }
          return PROVEN;
        };
        const answer = await settle(
          '/api/download/tradebook?segment=' + segment + '&tradingsymbol=&from_date=' + from +
            '&to_date=' + to + '&format=csv',
          judge, name);
        post('FILE', report, segment, year, from, to, clientOfFile(answer.disposition),
          answer.text);
      } else {
        const commodity = segment === 'COM';
        const name = label + ' ' + (commodity ? 'commodity (old) ' : '') + 'funds statement';
        post('LOG', name + ': downloading…');
        const movements = (answer) =>
          csvDataLines(answer.text).map(csvFields).filter((fields) => !balanceLine(fields));
        // A stale answer can be the other ledger of the same year: the old
        // commodity account's lines carry a cost centre ending in ZCOM, the
        // main statement's never do.
        const judge = (answer) => {
          if (typeof answer.text !== 'string') return null;
          const lines = movements(answer);
          if (lines.length === 0) return 'empty';
          const centres = lines.map((fields) => (fields[2] || '').trim()).filter((c) => c);
          const commodityCentre = (centre) => /zcom$/i.test(centre);
          const rightLedger = commodity
            ? centres.length > 0 && centres.every(commodityCentre)
            : !centres.some(commodityCentre);
          if (!rightLedger) return null;
          for (const fields of lines) {
            if (!within(dayOf((fields[1] || '').trim()), from, to)) return null;
          }
          return PROVEN;
        };
        const answer = await settle(
          '/api/download/ledger?segment=' + segment + '&from_date=' + from + '&to_date=' + to +
            '&format=csv',
          judge, name);
        if (movements(answer).length === 0) {
          post('EMPTY', report, segment, year, from, to);
        } else {
          post('FILE', report, segment, year, from, to, clientOfFile(answer.disposition),
            answer.text);
        }
      }
    }
    post('DONE');
