// The call states of the signalling process that the gui tells apart
// (getCurrentCallState).
#pragma once

inline constexpr int kCallStateIdle = 2;
inline constexpr int kCallStateRinging = 4;
