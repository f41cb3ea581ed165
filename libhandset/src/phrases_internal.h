// What the gui messages share with the phrase look-ups.
#pragma once

namespace handset {

// The phrase id looked up for id: small-office call control replaces three
// server prompts with its own.
int phraseIdInMode(int id, bool smallOffice);

}  // namespace handset
