    // The Fyers session: its token is the "_FYERS" cookie, sent as the
    // Authorization header of every call to the reports interface.
    const fyersCookie = document.cookie
      .split(';')
      .map((pair) => pair.trim())
      .find((pair) => pair.split('=')[0] === '_FYERS');
    const fyersToken = fyersCookie ? fyersCookie.slice('_FYERS='.length) : '';
    if (!fyersToken) throw new Error('Fyers session not found; log in again.');

    // GET of a path of the reports interface: the answer's status, text and
    // JSON body.
    const fyersGet = async (pathAndQuery) => {
      if (!reportsApi) {
        throw new Error('Fyers downloads are not set up in this build (reports address missing)');
      }
      const response = await fetch(reportsApi + pathAndQuery, {
        method: 'GET',
        cache: 'no-store',
        headers: { Authorization: fyersToken, Accept: 'application/json, text/plain, */*' },
      });
      const text = await response.text();
      let body;
      try {
        body = JSON.parse(text);
      } catch (e) {
        body = undefined;
      }
      if (body === null || typeof body !== 'object') {
        throw new Error(`Fyers answered HTTP ${response.status} without data`);
      }
      if (body.s !== undefined && body.s !== 'ok') {
        throw new Error(body.message || `Fyers refused the request (HTTP ${response.status})`);
      }
      return { status: response.status, text, body };
    };

    // A report is prepared as a job: asked for once, then polled with its
    // job id until its status is "success".
    const fyersReportJob = async (jobLabel, path, query) => {
      const first = await fyersGet(`${path}?${query}`);
      const jobId = first.body.data ? first.body.data.job_id : undefined;
      let answer = first;
      let polls = 0;
      while (!answer.body.data || answer.body.data.job_status !== 'success') {
        if (jobId === undefined || jobId === null || jobId === '' || polls >= 60) {
          throw new Error(`${jobLabel}: Fyers did not finish the report; try again later`);
        }
        await pause(2000, 3000);
        answer = await fyersGet(`${path}?job_id=${encodeURIComponent(jobId)}&${query}`);
        polls += 1;
      }
      return answer;
    };
