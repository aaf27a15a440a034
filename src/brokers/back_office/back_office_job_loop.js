    // The jobs in their order, shared by every back-office download script:
    // each runs through the broker's runJob with its script label, a random
    // pause of 6 to 12 seconds comes before every job but the first, and
    // DONE follows the last.
    const jobLabel = (year, from, to) => {
      const label = `FY ${year}-${String((year + 1) % 100).padStart(2, '0')}`;
      const whole = from === `${year}-04-01` && to === `${year + 1}-03-31`;
      return whole ? label : `${label} (${from} to ${to})`;
    };
    for (let i = 0; i < jobs.length; i += 1) {
      const [report, year, from, to] = jobs[i];
      if (i > 0) await pause(6000, 12000);
      await runJob(report, year, from, to, jobLabel(year, from, to));
    }
    post('DONE');
