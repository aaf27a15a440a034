    if (!profileApi) throw notSetUp('client-profile address');
    let details = {};
    try {
      const response = await angelPost(`${profileApi}/v2/client/profile`, {
        masked: true,
        fields: ['clientDetails.ClientId', 'clientDetails.CreateTs'],
      });
      const answer = JSON.parse(await response.text());
      details = (answer && answer.data && answer.data[0] && answer.data[0].clientDetails) || {};
    } catch (e) {
      if (e && e.message === 'the Angel One session has ended; log in again') throw e;
      details = {};
    }
    const clientId = String(details.clientId ?? '').toUpperCase();
    if (!/^[A-Za-z0-9]{4,12}$/.test(clientId)) {
      throw new Error('could not read the client ID from the Angel One profile');
    }

    // The financial year of the account's opening: its calendar year, less
    // one for January to March.
    let firstYear = defaultFirstYear;
    const opened = String(details.createTs ?? '').trim();
    const iso = /^(\d{4})-(\d{2})-(\d{2})/.exec(opened);
    const dayFirst = /^(\d{2})[-/](\d{2})[-/](\d{4})/.exec(opened);
    let year = NaN;
    let month = NaN;
    if (iso) {
      year = Number(iso[1]);
      month = Number(iso[2]);
    } else if (dayFirst) {
      year = Number(dayFirst[3]);
      month = Number(dayFirst[2]);
    } else if (opened !== '') {
      const at = new Date(opened);
      if (!Number.isNaN(at.getTime())) {
        year = at.getFullYear();
        month = at.getMonth() + 1;
      }
    }
    if (Number.isInteger(year) && month >= 1 && month <= 12) {
      firstYear = month <= 3 ? year - 1 : year;
    }
    post('CLIENT', clientId, firstYear);
