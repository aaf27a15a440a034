#include "db/schema.h"

namespace qm {

// Every statement is idempotent, so the batch runs on each open of a book.
// Columns added after the first release are not here but in the migrations
// of open_book (add_missing_columns), and so is the opening_lots_dedupe
// index, which needs a clean-up of older rows first.
const std::string_view BOOK_SCHEMA = R"sql(PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE TRIGGER IF NOT EXISTS meta_mode_locked BEFORE UPDATE ON meta
  WHEN old.key = 'mode' BEGIN SELECT RAISE(ABORT, 'accounting treatment is locked'); END;

CREATE TRIGGER IF NOT EXISTS meta_mode_nodelete BEFORE DELETE ON meta
  WHEN old.key = 'mode' BEGIN SELECT RAISE(ABORT, 'accounting treatment is locked'); END;

CREATE TABLE IF NOT EXISTS groups (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  nature TEXT NOT NULL CHECK(nature IN ('A','L','I','E')),
  sort INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  group_id INTEGER NOT NULL REFERENCES groups(id),
  code TEXT UNIQUE
);

CREATE TABLE IF NOT EXISTS broker_accounts (
  id INTEGER PRIMARY KEY,
  broker TEXT NOT NULL,
  client_code TEXT NOT NULL,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  UNIQUE(broker, client_code)
);

CREATE TABLE IF NOT EXISTS saved_brokers (
  id INTEGER PRIMARY KEY,
  broker TEXT NOT NULL,
  client_code TEXT NOT NULL DEFAULT '',
  UNIQUE(broker, client_code)
);

CREATE TABLE IF NOT EXISTS download_checks (
  broker TEXT NOT NULL,
  client_code TEXT NOT NULL,
  report TEXT NOT NULL,
  segment TEXT NOT NULL,
  fy INTEGER NOT NULL,
  rows INTEGER NOT NULL,
  checked_on TEXT NOT NULL,
  PRIMARY KEY(broker, client_code, report, segment, fy)
);

CREATE TABLE IF NOT EXISTS vouchers (
  id INTEGER PRIMARY KEY,
  date TEXT NOT NULL,
  vtype TEXT NOT NULL,
  narration TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT 'MANUAL',
  source_ref TEXT NOT NULL DEFAULT ''
);

CREATE INDEX IF NOT EXISTS vouchers_date ON vouchers(date);

CREATE TABLE IF NOT EXISTS voucher_lines (
  id INTEGER PRIMARY KEY,
  voucher_id INTEGER NOT NULL REFERENCES vouchers(id) ON DELETE CASCADE,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  amount INTEGER NOT NULL,
  segment TEXT NOT NULL DEFAULT '',
  memo TEXT NOT NULL DEFAULT ''
);

-- With the amount in the index an account's sum over all its lines reads
-- the index alone.
CREATE INDEX IF NOT EXISTS vl_account_amount ON voucher_lines(account_id, amount);

-- A voucher's lines with what the statements and the day book sum of them,
-- so those passes read the index alone.
CREATE INDEX IF NOT EXISTS vl_voucher_amount ON voucher_lines(voucher_id, account_id, amount, segment);

CREATE TABLE IF NOT EXISTS contract_notes (
  id INTEGER PRIMARY KEY,
  broker_account_id INTEGER NOT NULL REFERENCES broker_accounts(id),
  cn_no TEXT NOT NULL,
  trade_date TEXT NOT NULL,
  settlement_no TEXT NOT NULL DEFAULT '',
  source_file TEXT NOT NULL DEFAULT '',
  UNIQUE(broker_account_id, cn_no)
);

CREATE TABLE IF NOT EXISTS cn_charges (
  cn_id INTEGER NOT NULL REFERENCES contract_notes(id) ON DELETE CASCADE,
  segment TEXT NOT NULL,
  ctype TEXT NOT NULL,
  amount INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS trades (
  id INTEGER PRIMARY KEY,
  cn_id INTEGER NOT NULL REFERENCES contract_notes(id) ON DELETE CASCADE,
  segment TEXT NOT NULL,
  order_no TEXT,
  trade_no TEXT,
  trade_time TEXT,
  symbol TEXT NOT NULL,
  isin TEXT NOT NULL DEFAULT '',
  expiry TEXT,
  side TEXT NOT NULL,
  exchange TEXT,
  qty INTEGER NOT NULL,
  brokerage TEXT NOT NULL,
  rate TEXT NOT NULL,
  net_total INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS broker_ledger (
  id INTEGER PRIMARY KEY,
  broker_account_id INTEGER NOT NULL REFERENCES broker_accounts(id),
  line_no INTEGER NOT NULL,
  date TEXT,
  particulars TEXT NOT NULL,
  cost_center TEXT NOT NULL,
  vtype TEXT NOT NULL,
  debit INTEGER NOT NULL,
  credit INTEGER NOT NULL,
  balance INTEGER NOT NULL,
  is_opening INTEGER NOT NULL DEFAULT 0,
  source_file TEXT NOT NULL DEFAULT '',
  period_from TEXT
);

CREATE UNIQUE INDEX IF NOT EXISTS bl_dedupe ON broker_ledger(
  broker_account_id, IFNULL(date,''), particulars, cost_center, debit, credit, balance);

CREATE TABLE IF NOT EXISTS tradebook (
  id INTEGER PRIMARY KEY,
  broker_account_id INTEGER NOT NULL REFERENCES broker_accounts(id),
  trade_date TEXT NOT NULL,
  segment TEXT NOT NULL,
  exchange TEXT NOT NULL,
  symbol TEXT NOT NULL,
  isin TEXT NOT NULL DEFAULT '',
  expiry TEXT,
  side TEXT NOT NULL,
  qty INTEGER NOT NULL,
  price TEXT NOT NULL,
  trade_id TEXT NOT NULL,
  order_id TEXT NOT NULL,
  exec_time TEXT NOT NULL DEFAULT '',
  off_market INTEGER NOT NULL DEFAULT 0,
  source_file TEXT NOT NULL DEFAULT ''
);

CREATE UNIQUE INDEX IF NOT EXISTS tb_dedupe ON tradebook(
  broker_account_id, segment, exchange, trade_id, order_id, trade_date, symbol, side, qty, price);

CREATE TABLE IF NOT EXISTS charge_rates (
  id INTEGER PRIMARY KEY,
  broker TEXT NOT NULL DEFAULT '*',
  segment TEXT NOT NULL DEFAULT '*',
  product TEXT NOT NULL DEFAULT '*',
  exchange TEXT NOT NULL DEFAULT '*',
  side TEXT NOT NULL DEFAULT '*',
  head TEXT NOT NULL,
  pct TEXT NOT NULL DEFAULT '0',
  per_order TEXT NOT NULL DEFAULT '0',
  max_per_order TEXT NOT NULL DEFAULT '',
  rounding TEXT NOT NULL DEFAULT 'PAISE',
  effective_from TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS charge_overrides (
  broker_account_id INTEGER NOT NULL,
  trade_date TEXT NOT NULL,
  segment TEXT NOT NULL,
  head TEXT NOT NULL,
  amount INTEGER NOT NULL,
  PRIMARY KEY(broker_account_id, trade_date, segment, head)
);

CREATE TABLE IF NOT EXISTS opening_lots (
  id INTEGER PRIMARY KEY,
  isin TEXT NOT NULL,
  symbol TEXT NOT NULL,
  qty INTEGER NOT NULL,
  acq_date TEXT NOT NULL,
  cost INTEGER NOT NULL,
  fmv_2018 TEXT NOT NULL DEFAULT '',
  client_code TEXT NOT NULL DEFAULT ''
);

-- Derived by rebuild, and beside them the kept tables of fetched prices and trading plans

CREATE TABLE IF NOT EXISTS lots (
  id INTEGER PRIMARY KEY,
  isin TEXT NOT NULL,
  symbol TEXT NOT NULL,
  acq_date TEXT NOT NULL,
  qty INTEGER NOT NULL,
  cost INTEGER NOT NULL,
  stt INTEGER NOT NULL DEFAULT 0,
  fmv_2018 TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL,
  broker TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS corporate_actions (
  symbol TEXT NOT NULL,
  ex_date TEXT NOT NULL,
  record_date TEXT,
  kind TEXT NOT NULL,
  a TEXT NOT NULL,
  b TEXT NOT NULL,
  subject TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT 'NSE',
  into_symbol TEXT NOT NULL DEFAULT '',
  PRIMARY KEY(symbol, ex_date, kind)
);

CREATE TABLE IF NOT EXISTS ca_fetches (
  fy_start TEXT PRIMARY KEY,
  fetched_on TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS prices (
  isin TEXT PRIMARY KEY,
  price TEXT NOT NULL,
  as_of TEXT NOT NULL,
  source TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS year_end_positions (
  date TEXT NOT NULL,
  broker_account_id INTEGER NOT NULL,
  segment TEXT NOT NULL,
  symbol TEXT NOT NULL,
  expiry TEXT,
  qty INTEGER NOT NULL,
  carry INTEGER NOT NULL,
  kind TEXT NOT NULL DEFAULT 'YE',
  PRIMARY KEY(date, broker_account_id, segment, symbol)
);

CREATE TABLE IF NOT EXISTS deriv_prices (
  date TEXT NOT NULL,
  symbol TEXT NOT NULL,
  price TEXT NOT NULL,
  source TEXT NOT NULL,
  PRIMARY KEY(date, symbol)
);

CREATE TABLE IF NOT EXISTS lot_sales (
  id INTEGER PRIMARY KEY,
  lot_id INTEGER NOT NULL,
  sale_date TEXT NOT NULL,
  qty INTEGER NOT NULL,
  gross INTEGER NOT NULL,
  charges INTEGER NOT NULL,
  stt INTEGER NOT NULL,
  cost INTEGER NOT NULL,
  cost_stt INTEGER NOT NULL,
  term TEXT NOT NULL,
  gain INTEGER NOT NULL,
  sale_rate TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS pnl_events (
  id INTEGER PRIMARY KEY,
  date TEXT NOT NULL,
  kind TEXT NOT NULL,
  symbol TEXT NOT NULL,
  qty INTEGER NOT NULL,
  buy_value INTEGER NOT NULL,
  sell_value INTEGER NOT NULL,
  pnl INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS issues (
  id INTEGER PRIMARY KEY,
  date TEXT,
  severity TEXT NOT NULL,
  message TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS tb_notes (
  broker_account_id INTEGER NOT NULL,
  trade_date TEXT NOT NULL,
  segment TEXT NOT NULL,
  trades INTEGER NOT NULL,
  net INTEGER NOT NULL,
  charges TEXT NOT NULL,
  ledger_date TEXT,
  ledger_net INTEGER,
  corrected INTEGER NOT NULL DEFAULT 0,
  taken INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(broker_account_id, trade_date, segment)
);

CREATE TABLE IF NOT EXISTS round_trips (
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL,
  broker_account_id INTEGER NOT NULL,
  broker TEXT NOT NULL,
  segment TEXT NOT NULL,
  product TEXT NOT NULL,
  symbol TEXT NOT NULL,
  side TEXT NOT NULL,
  entry_date TEXT NOT NULL,
  entry_time TEXT NOT NULL DEFAULT '',
  exit_date TEXT NOT NULL,
  exit_time TEXT NOT NULL DEFAULT '',
  max_qty INTEGER NOT NULL,
  buy_qty INTEGER NOT NULL,
  buy_value INTEGER NOT NULL,
  sell_qty INTEGER NOT NULL,
  sell_value INTEGER NOT NULL,
  charges INTEGER NOT NULL,
  excluded TEXT NOT NULL DEFAULT '',
  entry_ref TEXT NOT NULL DEFAULT '',
  exit_ref TEXT NOT NULL DEFAULT '',
  fills INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS trade_plans (
  key TEXT PRIMARY KEY,
  stop TEXT NOT NULL DEFAULT '',
  target TEXT NOT NULL DEFAULT '',
  setup TEXT NOT NULL DEFAULT '',
  mistake TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS risk_rules (
  product TEXT PRIMARY KEY,
  stop_pct TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS perf_goals (
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

}  // namespace qm
