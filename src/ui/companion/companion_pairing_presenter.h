#pragma once
// The device views' contents made for the companion host: the pairing view inline (the setup's
// mobile step) or in its sheet (the devices settings), and the blocking test sheet's view.

#include <QWidget>

#include <functional>

namespace qm {

class CompanionHost;

// The pairing view inside the setup step, with `close` as its close action and an empty name.
QWidget* makeInlinePairingView(CompanionHost& host, std::function<void()> close);
// The pairing view as the content of the "Add Device" sheet, with an empty name.
QWidget* makeSheetPairingView(CompanionHost& host);
// The blocking test sheet's content.
QWidget* makeTestSheetView(CompanionHost& host);

}  // namespace qm
