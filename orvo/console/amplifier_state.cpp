/*
 * Stores each decoded reply in its field and emits changed() after every store, even when the
 * value is the same. Outputs, channels and bands arrive counted from 1 and are stored at index
 * minus one; a number out of range changes nothing and emits nothing.
 */
#include "orvo/console/amplifier_state.h"

namespace orvo {

namespace {

// Replies carry raw bytes; values outside the amplifier's channels are ignored rather than
// allowed to index past the arrays.
bool inRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

}  // namespace

void AmplifierState::ZobrazCentralniHlasitost(int db) {
  central_ = db;
  emit changed();
}

void AmplifierState::ZobrazHlasitostVystupu(int output, int volume) {
  if (!inRange(output, 1, 16)) return;
  outputs_[static_cast<std::size_t>(output - 1)].volume = volume;
  emit changed();
}

void AmplifierState::ZobrazPripojenyVstup(int output, int source) {
  if (!inRange(output, 1, 16)) return;
  outputs_[static_cast<std::size_t>(output - 1)].source = source;
  emit changed();
}

void AmplifierState::ZobrazVstupniUroven(int channel, int level) {
  if (!inRange(channel, 1, 5)) return;
  inputs_[static_cast<std::size_t>(channel - 1)].level = level;
  emit changed();
}

void AmplifierState::ZobrazEkvalizer(int channel, int band, int db) {
  if (!inRange(channel, 1, 5) || !inRange(band, 1, 5)) return;
  inputs_[static_cast<std::size_t>(channel - 1)].bands[static_cast<std::size_t>(band - 1)] = db;
  emit changed();
}

// The scheduler and the stored radio memories are not kept here, so these replies raise no
// changed().
void AmplifierState::ZobrazNastaveniPlanovace(bool, const std::vector<SchedulerDay>&) {}

void AmplifierState::ZobrazZapnutoVypnuto(std::uint8_t powerByte) {
  // Any byte other than 0xFF counts as off; the empty state lasts only until the first power
  // reply.
  power_ = powerByte == 0xFF;
  emit changed();
}

void AmplifierState::ZobrazUlozenePredvolbyRadia(const std::vector<RadioMemory>&) {}

void AmplifierState::ZobrazNaladeneRadio(double megahertz) {
  frequency_ = megahertz;
  emit changed();
}

void AmplifierState::showStatus(StatusPanel panel, const QString& text) {
  // The panel's numeric value is the index, so the StatusPanel values must stay within 0 and 1.
  status_[static_cast<std::size_t>(panel)] = text;
  emit changed();
}

}  // namespace orvo
