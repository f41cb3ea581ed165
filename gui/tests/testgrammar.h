// A small grammar in the compiled format, for the reader's tests, the fuzz
// target and the benchmark.  Its handlers record what they receive.
#pragma once

#include <string>
#include <vector>

// States: 0 deck document, 1 deck, 2 single card or object, 3 card,
// 4 text object, 5 paragraph, 6 line break, 7 and 8 the object's title and
// text, 61 unrecognised elements.
namespace testgrammar {

// One line per handler call: "<state> START", "<state> OPENED",
// "<state> TEXT [text]", "<state> END" or "<state> <code>=<value>".
std::vector<std::string>& events();
void setRecording(bool on);

}  // namespace testgrammar
