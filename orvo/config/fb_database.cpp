#include "orvo/config/fb_database.h"

#include "orvo/config/codepage_1250.h"

#include <ibase.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvo {

namespace {

constexpr unsigned short kDialect = 3;

struct SqldaDeleter {
  void operator()(XSQLDA* p) const { std::free(p); }
};
using SqldaPtr = std::unique_ptr<XSQLDA, SqldaDeleter>;

// XSQLDA_LENGTH covers the header and n column slots; sqln tells the library how many it may fill.
// At least one slot is allocated, so a statement without parameters still has a structure to be
// described into.
SqldaPtr allocSqlda(short n) {
  if (n < 1) n = 1;
  auto* p = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
  if (!p) throw std::bad_alloc();
  p->version = SQLDA_VERSION1;
  p->sqln = n;
  return SqldaPtr(p);
}

QString statusText(const ISC_STATUS* status) {
  QString text;
  char buf[1024];
  const ISC_STATUS* p = status;
  // Each call writes one message and moves p on through the status vector, until 0 marks its end.
  while (fb_interpret(buf, sizeof buf, &p) > 0) {
    if (!text.isEmpty()) text += u'\n';
    text += QString::fromLocal8Bit(buf);
  }
  return text.isEmpty() ? QStringLiteral("database error") : text;
}

// An entry is a tag, one length byte and the value, hence the limit of 255 bytes.
void appendDpb(std::vector<char>& dpb, char tag, const QByteArray& value) {
  if (value.size() > 255) throw DbError("connection parameter too long");
  dpb.push_back(tag);
  dpb.push_back(static_cast<char>(value.size()));
  dpb.insert(dpb.end(), value.begin(), value.end());
}

// The scale is the power of ten that belongs to the stored integer. With v = -5 and scale -2,
// padding to three digits gives "005", the point goes in before the last two, and the result is
// "-0.05".
QString formatScaled(qint64 v, short scale) {
  if (scale >= 0) {
    for (short i = 0; i < scale; ++i) v *= 10;
    return QString::number(v);
  }
  QString digits = QString::number(v < 0 ? -v : v).rightJustified(-scale + 1, u'0');
  digits.insert(digits.size() + scale, u'.');
  return v < 0 ? u'-' + digits : digits;
}

}  // namespace

QString databaseName(const DbConnectParams& p) { return p.host + u'/' + p.port + u':' + p.path; }

struct FbDatabase::Impl {
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  isc_stmt_handle st = 0;
  SqldaPtr out;
  std::vector<std::vector<char>> outData;
  std::vector<short> outNull;
  bool hasRow = false;
  bool cursorOpen = false;
  QString lastError;

  [[noreturn]] void raise(const ISC_STATUS* status) {
    lastError = statusText(status);
    // A connection the server has dropped is given up here, so that isConnected() says so and
    // the next connect starts afresh instead of every statement failing on the dead handle.
    if (connectionLost(status)) dropConnection();
    throw DbError(lastError.toStdString());
  }

  static bool connectionLost(const ISC_STATUS* status) {
    for (std::size_t i = 0; i + 1 < ISC_STATUS_LENGTH && status[i] != isc_arg_end;) {
      if (status[i] == isc_arg_gds) {
        switch (status[i + 1]) {
          case isc_network_error:
          case isc_net_read_err:
          case isc_net_write_err:
          case isc_lost_db_connection:
          case isc_att_shutdown:
          case isc_shutdown:
            return true;
          default:
            break;
        }
      }
      i += status[i] == isc_arg_cstring ? 3 : 2;
    }
    return false;
  }

  void dropConnection() {
    ISC_STATUS_ARRAY ignored;
    closeStatement();
    if (tr && isc_rollback_transaction(ignored, &tr)) {
      // Nothing is left to undo on a dropped connection.
    }
    tr = 0;
    if (db && isc_detach_database(ignored, &db)) {
      // The handle is gone either way.
    }
    db = 0;
  }

  // Drops the statement before releasing the buffers its rows were fetched into. The status is not
  // looked at, so this does not throw and Rollback can use it while closing.
  void closeStatement() {
    ISC_STATUS_ARRAY status;
    if (st) isc_dsql_free_statement(status, &st, DSQL_drop);
    st = 0;
    out.reset();
    outData.clear();
    outNull.clear();
    hasRow = false;
    cursorOpen = false;
  }

  void startTransaction() {
    static const char tpb[] = {isc_tpb_version3, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait};
    ISC_STATUS_ARRAY status;
    if (isc_start_transaction(status, &tr, 1, &db, static_cast<unsigned short>(sizeof tpb), tpb)) {
      tr = 0;
      raise(status);
    }
  }

  void fetch() {
    ISC_STATUS_ARRAY status;
    const ISC_STATUS rc = isc_dsql_fetch(status, &st, kDialect, out.get());
    // 0 means a row was read and 100 the end of the rows; other codes are errors.
    if (rc == 0) {
      hasRow = true;
    } else if (rc == 100) {
      hasRow = false;
    } else {
      hasRow = false;
      raise(status);
    }
  }

  int columnIndex(const QString& name) const {
    if (!out) return -1;
    // Aliases win over column names: in "select A as B, C as A" the name "A" finds the second
    // column.
    for (int i = 0; i < out->sqld; ++i) {
      const XSQLVAR& v = out->sqlvar[i];
      const QString alias = fromCp1250(QByteArray(v.aliasname, v.aliasname_length));
      if (alias.compare(name, Qt::CaseInsensitive) == 0) return i;
    }
    for (int i = 0; i < out->sqld; ++i) {
      const XSQLVAR& v = out->sqlvar[i];
      const QString col = fromCp1250(QByteArray(v.sqlname, v.sqlname_length));
      if (col.compare(name, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
  }

  // The reference points into the statement's own structure and is valid only until
  // closeStatement().
  const XSQLVAR& column(const QString& name) const {
    if (!hasRow) throw DbError("no current row");
    const int i = columnIndex(name);
    if (i < 0) throw DbError("unknown column " + name.toStdString());
    return out->sqlvar[i];
  }
};

FbDatabase::FbDatabase() : d(std::make_unique<Impl>()) {}

FbDatabase::~FbDatabase() { DBClose(); }

bool FbDatabase::isConnected() const { return d->db != 0; }
bool FbDatabase::inTransaction() const { return d->tr != 0; }
QString FbDatabase::lastError() const { return d->lastError; }

bool FbDatabase::DBInit(const DbConnectParams& params) {
  // The old connection is closed before the new one is tried, so a failed attempt leaves none.
  DBClose();
  try {
    std::vector<char> dpb{isc_dpb_version1};
    appendDpb(dpb, isc_dpb_user_name, toCp1250(params.user.toUpper()));
    appendDpb(dpb, isc_dpb_password, toCp1250(params.password.toLower()));
    appendDpb(dpb, isc_dpb_sql_role_name, QByteArrayLiteral("3"));
    // Has to agree with toCp1250 and fromCp1250, which convert the SQL, the bound texts and the
    // text columns.
    appendDpb(dpb, isc_dpb_lc_ctype, QByteArrayLiteral("WIN1250"));
    // A server that accepts the connection and then says nothing must not hold the console.
    const auto timeout = static_cast<quint32>(qMax(1, params.timeoutSeconds));
    dpb.push_back(static_cast<char>(isc_dpb_connect_timeout));
    dpb.push_back(4);
    // The number goes out low byte first: 10 seconds becomes 10, 0, 0, 0.
    for (int i = 0; i < 4; ++i) dpb.push_back(static_cast<char>((timeout >> (8 * i)) & 0xFF));
    // The length is passed to the library as a signed short.
    if (dpb.size() > 32767) throw DbError("connection parameters too long");
    const QByteArray name = databaseName(params).toLocal8Bit();
    ISC_STATUS_ARRAY status;
    if (isc_attach_database(status, static_cast<short>(name.size()), name.constData(), &d->db,
                            static_cast<short>(dpb.size()), dpb.data())) {
      d->db = 0;
      d->lastError = statusText(status);
      return false;
    }
    d->lastError.clear();
    return true;
  } catch (const std::exception& e) {
    // An over-long user name or password makes appendDpb throw; here that becomes an ordinary
    // failed connection.
    d->lastError = QString::fromStdString(e.what());
    d->db = 0;
    return false;
  }
}

void FbDatabase::DBClose() {
  // The library refuses to detach while a transaction is open, so it is ended first.
  Rollback();
  ISC_STATUS_ARRAY status;
  if (d->db) {
    if (isc_detach_database(status, &d->db)) {
      // Detaching a broken connection fails; the handle is gone either way.
    }
    d->db = 0;
  }
}

void FbDatabase::Commit() {
  d->closeStatement();
  if (!d->tr) return;
  ISC_STATUS_ARRAY status;
  // On failure this throws before the handle is cleared, so the transaction can still be rolled
  // back.
  if (isc_commit_transaction(status, &d->tr)) d->raise(status);
  d->tr = 0;
}

void FbDatabase::Rollback() {
  d->closeStatement();
  if (!d->tr) return;
  ISC_STATUS_ARRAY status;
  if (isc_rollback_transaction(status, &d->tr)) {
    // The transaction is gone with a broken connection; nothing is left to undo.
  }
  d->tr = 0;
}

void FbDatabase::DBSQL(const QString& sql, const QVariantList& params) {
  // Comes before the checks, so even a call that fails drops the previous rows.
  d->closeStatement();
  if (!d->db) throw DbError("not connected to the database");
  if (sql.trimmed().compare(QLatin1String("commit"), Qt::CaseInsensitive) == 0 && params.isEmpty()) {
    Commit();
    return;
  }
  // A transaction already open is reused, so successive statements are committed or rolled back
  // together.
  if (!d->tr) d->startTransaction();

  ISC_STATUS_ARRAY status;
  if (isc_dsql_allocate_statement(status, &d->db, &d->st)) {
    d->st = 0;
    d->raise(status);
  }
  d->out = allocSqlda(16);
  const QByteArray text = toCp1250(sql);
  // Length 0 tells the library that the text ends with a null byte.
  if (isc_dsql_prepare(status, &d->tr, &d->st, 0, text.constData(), kDialect, d->out.get())) d->raise(status);
  // sqld is the real column count. A select of 20 columns does not fit the 16 slots, so a larger
  // structure is allocated and described again.
  if (d->out->sqld > d->out->sqln) {
    d->out = allocSqlda(d->out->sqld);
    if (isc_dsql_describe(status, &d->st, kDialect, d->out.get())) d->raise(status);
  }

  // Statement type decides between a cursor and a plain execution.
  static const char infoReq[] = {isc_info_sql_stmt_type};
  char info[32] = {};
  if (isc_dsql_sql_info(status, &d->st, sizeof infoReq, infoReq, sizeof info, info)) d->raise(status);
  int stmtType = 0;
  // The answer is a tag byte, a two-byte length and the value, which therefore starts at offset 3.
  if (info[0] == isc_info_sql_stmt_type) {
    const short len = static_cast<short>(isc_vax_integer(info + 1, 2));
    stmtType = static_cast<int>(isc_vax_integer(info + 3, len));
  }
  const bool isSelect = stmtType == isc_info_sql_stmt_select || stmtType == isc_info_sql_stmt_select_for_upd;

  // Bound values.
  SqldaPtr in = allocSqlda(static_cast<short>(params.size()));
  if (isc_dsql_describe_bind(status, &d->st, kDialect, in.get())) d->raise(status);
  // The loop below indexes params by the statement's own count, so the two must match.
  if (in->sqld != params.size())
    throw DbError("statement expects " + std::to_string(in->sqld) + " values, got " + std::to_string(params.size()));
  // Both vectors get their final size here, because the descriptors keep pointers into them until
  // the statement is executed.
  std::vector<QByteArray> inData(static_cast<size_t>(params.size()));
  std::vector<short> inNull(static_cast<size_t>(params.size()), 0);
  for (int i = 0; i < in->sqld; ++i) {
    XSQLVAR& v = in->sqlvar[i];
    const QVariant& p = params[i];
    QByteArray& buf = inData[static_cast<size_t>(i)];
    v.sqlind = &inNull[static_cast<size_t>(i)];
    if (p.isNull()) {
      // -1 marks the value as null; the library looks at it only when the low bit of sqltype is
      // set.
      inNull[static_cast<size_t>(i)] = -1;
      buf = QByteArray(qMax<int>(v.sqllen, 1) + 2, '\0');
      v.sqltype = static_cast<short>(v.sqltype | 1);
    } else if (p.typeId() == QMetaType::QString || p.typeId() == QMetaType::QByteArray) {
      buf = p.typeId() == QMetaType::QString ? toCp1250(p.toString()) : p.toByteArray();
      if (buf.size() > 32767) throw DbError("value too long");
      const short described = static_cast<short>(v.sqltype & ~1);
      // For text types the subtype carries the character set and is kept; that of another type
      // would be misread as one.
      if (described != SQL_TEXT && described != SQL_VARYING) v.sqlsubtype = 0;
      // Text is sent as text whatever type was described, and the server converts it.
      v.sqltype = SQL_TEXT + 1;
      v.sqllen = static_cast<short>(buf.size());
      if (buf.isEmpty()) buf = QByteArray(1, '\0');  // a valid pointer for an empty text
    } else {
      bool ok = false;
      const qint64 n = p.toLongLong(&ok);
      if (!ok) throw DbError("unsupported value type");
      buf = QByteArray(sizeof n, '\0');
      std::memcpy(buf.data(), &n, sizeof n);
      v.sqltype = SQL_INT64 + 1;
      // The described scale must not stay: for a column with two decimals, 5 would be stored as
      // 0.05.
      v.sqlscale = 0;
      v.sqlsubtype = 0;
      v.sqllen = sizeof n;
    }
    v.sqldata = buf.data();
  }
  XSQLDA* inPtr = params.isEmpty() ? nullptr : in.get();

  // hasRow is still false from closeStatement(), so Eof() is true after a statement that is not a
  // select.
  if (!isSelect) {
    if (isc_dsql_execute(status, &d->tr, &d->st, kDialect, inPtr)) d->raise(status);
    d->out.reset();
    return;
  }

  // Result buffers, then the first row.
  d->outData.resize(static_cast<size_t>(d->out->sqld));
  d->outNull.assign(static_cast<size_t>(d->out->sqld), 0);
  for (int i = 0; i < d->out->sqld; ++i) {
    XSQLVAR& v = d->out->sqlvar[i];
    std::vector<char>& buf = d->outData[static_cast<size_t>(i)];
    // sqllen leaves out the two-byte length in front of a varying text, so room for it is added.
    buf.assign(static_cast<size_t>(v.sqllen) + sizeof(short) + 8, '\0');
    v.sqldata = buf.data();
    v.sqlind = &d->outNull[static_cast<size_t>(i)];
  }
  if (isc_dsql_execute(status, &d->tr, &d->st, kDialect, inPtr)) d->raise(status);
  d->cursorOpen = true;
  d->fetch();
}

bool FbDatabase::Eof() const { return !d->hasRow; }

void FbDatabase::Next() {
  if (!d->hasRow) return;
  d->fetch();
}

QString FbDatabase::FieldText(const QString& name) const {
  const XSQLVAR& v = d->column(name);
  if ((v.sqltype & 1) && *v.sqlind < 0) return {};
  switch (v.sqltype & ~1) {
    case SQL_TEXT:
      // Fixed-width columns come padded with blanks and are returned that way.
      return fromCp1250(QByteArray(v.sqldata, v.sqllen));
    case SQL_VARYING: {
      short len = 0;
      // A varying text starts with its length, and only that many bytes are valid.
      std::memcpy(&len, v.sqldata, sizeof len);
      return fromCp1250(QByteArray(v.sqldata + sizeof len, len));
    }
    case SQL_SHORT: {
      ISC_SHORT n;
      std::memcpy(&n, v.sqldata, sizeof n);
      return formatScaled(n, v.sqlscale);
    }
    case SQL_LONG: {
      ISC_LONG n;
      std::memcpy(&n, v.sqldata, sizeof n);
      return formatScaled(n, v.sqlscale);
    }
    case SQL_INT64: {
      ISC_INT64 n;
      std::memcpy(&n, v.sqldata, sizeof n);
      return formatScaled(n, v.sqlscale);
    }
    case SQL_DOUBLE: {
      double x;
      std::memcpy(&x, v.sqldata, sizeof x);
      return QString::number(x);
    }
    case SQL_FLOAT: {
      float x;
      std::memcpy(&x, v.sqldata, sizeof x);
      return QString::number(x);
    }
    default:
      // Dates, times and blobs end up here; a query has to cast them to text to read them.
      throw DbError("column " + name.toStdString() + " has a type that is not read");
  }
}

qint64 FbDatabase::FieldInt(const QString& name) const {
  const XSQLVAR& v = d->column(name);
  if ((v.sqltype & 1) && *v.sqlind < 0) return 0;
  qint64 n = 0;
  switch (v.sqltype & ~1) {
    case SQL_SHORT: {
      ISC_SHORT s;
      std::memcpy(&s, v.sqldata, sizeof s);
      n = s;
      break;
    }
    case SQL_LONG: {
      ISC_LONG s;
      std::memcpy(&s, v.sqldata, sizeof s);
      n = s;
      break;
    }
    case SQL_INT64: {
      ISC_INT64 s;
      std::memcpy(&s, v.sqldata, sizeof s);
      n = s;
      break;
    }
    default: {
      bool ok = false;
      // Texts and floating-point columns go through their text form; trimming lets a padded "42
      // " read as 42. The scale step below is skipped.
      const QString t = FieldText(name).trimmed();
      n = t.toLongLong(&ok);
      if (!ok) throw DbError("column " + name.toStdString() + " holds no integer");
      return n;
    }
  }
  // Decimals are cut off, not rounded: 1299 with scale -2 gives 12.
  for (short i = 0; i > v.sqlscale; --i) n /= 10;
  return n;
}

}  // namespace orvo
