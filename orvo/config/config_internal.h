#pragma once

#include "orvo/config/fb_database.h"

#include <QString>

namespace orvo {

// Runs the writes of one save and commits them; on any failure the transaction is rolled
// back before the error goes on, so half a save can never be committed by a later one.
template <typename F>
void inWriteGroup(FbDatabase& db, F&& writes) {
  try {
    writes();
    db.Commit();
  } catch (...) {
    db.Rollback();
    throw;
  }
}

}  // namespace orvo
