#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <stdexcept>

namespace orvo {

// A database statement failed; the text is the server's message.
class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where and as whom to connect (the local settings DBIPE, DBPortE, DBCestaE, DBLoginE,
// DBHesloE as typed; the user is upper-cased and the password lower-cased on connecting).
struct DbConnectParams {
  QString host;
  QString port;
  QString path;
  QString user;
  QString password;
  // Seconds to wait for the server before the connection counts as failed.
  int timeoutSeconds = 10;
};

// The remote database name "host/port:path".
QString databaseName(const DbConnectParams& p);

// The one connection, transaction and statement of the console, on the Firebird client
// library's classic API. The connection uses role "3" and character set WIN1250; text
// values are converted between QString and Windows-1250. The transaction is
// read_committed + rec_version + nowait: started on demand by the first statement and
// ended only by Commit() (or by a rollback when the connection closes), so reads see what
// other consoles committed and a conflicting write fails at once instead of waiting.
// There is a single statement: running a new one discards the rows of the previous one.
// Values always travel as bound parameters ("?" in the SQL text).
class FbDatabase {
 public:
  FbDatabase();
  ~FbDatabase();
  FbDatabase(const FbDatabase&) = delete;
  FbDatabase& operator=(const FbDatabase&) = delete;

  // Closes statement and connection, then connects anew. False on any error (the error
  // text is kept in lastError()); nothing is thrown.
  bool DBInit(const DbConnectParams& params);
  // Closes the statement, rolls back an open transaction, disconnects. Never throws.
  void DBClose();
  bool isConnected() const;
  bool inTransaction() const;
  QString lastError() const;

  // Runs one statement with its bound values (QString, integer or a null QVariant).
  // The text "commit" commits instead. Throws DbError.
  void DBSQL(const QString& sql, const QVariantList& params = {});
  // Commits the open transaction, if any. Throws DbError.
  void Commit();
  // Rolls back the open transaction, if any. Never throws.
  void Rollback();

  // The rows of the last select: Eof() is true when there is no current row.
  bool Eof() const;
  void Next();
  // Column of the current row by name, without regard to case. NULL reads as "" or 0.
  // Throws DbError for an unknown column, no current row, or a text that is no integer.
  QString FieldText(const QString& name) const;
  qint64 FieldInt(const QString& name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace orvo
