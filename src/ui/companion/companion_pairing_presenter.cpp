/*
 * Each function returns a new, bare QWidget without a parent, which the caller must take over.
 */
#include "ui/companion/companion_pairing_presenter.h"

namespace qm {

QWidget* makeInlinePairingView(CompanionHost&, std::function<void()>) { return new QWidget; }

QWidget* makeSheetPairingView(CompanionHost&) { return new QWidget; }

QWidget* makeTestSheetView(CompanionHost&) { return new QWidget; }

}  // namespace qm
