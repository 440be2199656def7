/*
 * Passes each display call on to the main display, and the scheduler and radio-memory replies to
 * the settings dialog as well. Both receivers are borrowed pointers tested on every call, so
 * either may be null. Nothing is stored or queued here: a reply reaches whoever is set at that
 * moment.
 */
#include "orvo/console/dialogs/nst_reply_router.h"

namespace orvo {

void NstReplyRouter::ZobrazCentralniHlasitost(int db) {
  if (okno_) okno_->ZobrazCentralniHlasitost(db);
}
void NstReplyRouter::ZobrazHlasitostVystupu(int output, int volume) {
  if (okno_) okno_->ZobrazHlasitostVystupu(output, volume);
}
void NstReplyRouter::ZobrazPripojenyVstup(int output, int source) {
  if (okno_) okno_->ZobrazPripojenyVstup(output, source);
}
void NstReplyRouter::ZobrazVstupniUroven(int channel, int level) {
  if (okno_) okno_->ZobrazVstupniUroven(channel, level);
}
void NstReplyRouter::ZobrazEkvalizer(int channel, int band, int db) {
  if (okno_) okno_->ZobrazEkvalizer(channel, band, db);
}
// The two receivers are tested separately, so the dialog gets its reply even when no window
// display is set.
void NstReplyRouter::ZobrazNastaveniPlanovace(bool running, const std::vector<SchedulerDay>& days) {
  if (okno_) okno_->ZobrazNastaveniPlanovace(running, days);
  if (nst_) nst_->ZobrazNastaveniPlanovace(running, days);
}
void NstReplyRouter::ZobrazZapnutoVypnuto(std::uint8_t powerByte) {
  if (okno_) okno_->ZobrazZapnutoVypnuto(powerByte);
}
void NstReplyRouter::ZobrazUlozenePredvolbyRadia(const std::vector<RadioMemory>& memories) {
  if (okno_) okno_->ZobrazUlozenePredvolbyRadia(memories);
  if (nst_) nst_->ZobrazUlozenePredvolbyRadia(memories);
}
void NstReplyRouter::ZobrazNaladeneRadio(double megahertz) {
  if (okno_) okno_->ZobrazNaladeneRadio(megahertz);
}
void NstReplyRouter::showStatus(StatusPanel panel, const QString& text) {
  if (okno_) okno_->showStatus(panel, text);
}

}  // namespace orvo
