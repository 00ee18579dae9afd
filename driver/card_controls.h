#pragma once
// The card's controls that the driver layer itself needs, beyond the VORTAN_*
// operations of driver/vortan.h. The card (card/) implements them; the rest
// of its controls, which only the layers above the card use, are in
// card/card.h.

namespace kelvane {

// The speaker tone mixed into the card's audio output: a square wave of `hz`
// (0 = off). Lock-free; safe from any thread, as the tone routines require.
void cardSpeakerTone(int hz);

} // namespace kelvane
