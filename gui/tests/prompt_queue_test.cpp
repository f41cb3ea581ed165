// The prompt queue as sequences of posts and ticks, checked by what the
// prompt line would show: the queued texts from bottom to top.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "cards/cardmodel.h"
#include "prompts/prompt_queue.h"

namespace {

// The panes marked for redrawing, bit n for pane n.
unsigned redrawMarks() {
    // Each pane whose redraw field is nonzero sets bit i, so a step that marks only pane 2 gives
    // 4. The result is compared against a single shifted bit.
    unsigned marks = 0;
    for (int i = 0; i < PANES; ++i) marks |= unsigned(panes[i].redraw != 0) << i;
    return marks;
}

// Zeroing every pane's mark before a step means the marks read afterwards show only what that step
// changed.
void clearRedrawMarks() {
    for (Pane& pane : panes) pane.redraw = 0;
}

// kLow keeps only the upper 16 bits. The cases expect ids that differ only below bit 16 to count
// as the same under it: 0x1234 and 0 both give 0, so the second level-1 text replaces the first.
// kAll compares every bit.
constexpr uint32_t kLow = 0xFFFF0000u;
constexpr uint32_t kAll = 0xFFFFFFFFu;

// The fields follow the arguments of promptPost in order, except the fifth, which the tests always
// pass as 0. A timeout of 0 makes an entry that ticks never remove.
struct Post {
    int level;
    int32_t id;
    uint32_t mask;
    int timeout;
    const char* text;
};
// Runs promptTick count times in a row.
struct Tick {
    int count;
};
using Step = std::variant<Post, Tick>;

// redrawn speaks only of the last step, because the marks are cleared before each step.
struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> queue;  // bottom to top
    bool redrawn;                    // the last step changed the prompt line
};

// Walks promptOrder from index 0 up to promptTop inclusive, so an empty queue needs promptTop
// below 0. strnlen bounds each read because a text can fill its whole field with no terminator.
std::vector<std::string> queued() {
    std::vector<std::string> out;
    for (int p = 0; p <= promptTop; ++p) {
        const StatusPromptMsg& e = promptSlots[promptOrder[p]];
        out.emplace_back(e.text, strnlen(e.text, STATUS_PROMPT_TEXT_LEN));
    }
    return out;
}

// With a timeout of 3, a notice is still queued after Tick{2} and gone after Tick{3}. Posting the
// same notice again after two ticks does not restart it, so one more tick removes it.
const Case kCases[] = {
    {"notice covers a status text and expires after three ticks",
     {Post{1, 0, kLow, 0, "Network up"}, Post{5, 0x60001, kAll, 3, "Keypad Locked!"}, Tick{2}},
     {"Network up", "Keypad Locked!"},
     false},
    {"expired notice uncovers the status text",
     {Post{1, 0, kLow, 0, "Network up"}, Post{5, 0x60001, kAll, 3, "Keypad Locked!"}, Tick{3}},
     {"Network up"},
     true},
    {"same notice twice stays one entry and keeps its count-down",
     {Post{5, 0x60001, kAll, 3, "Ringer Off!"}, Tick{2}, Post{5, 0x60001, kAll, 3, "Ringer Off!"},
      Tick{1}},
     {},
     true},
    {"same notice id with another text replaces it",
     {Post{5, 0x60001, kAll, 3, "Keypad Locked!"}, Post{5, 0x60001, kAll, 3, "Keypad Unlocked!"}},
     {"Keypad Unlocked!"},
     true},
    {"level-1 text replaces the level-1 text of any id below 65536",
     {Post{1, 0x1234, kLow, 0, "Configuring IP"}, Post{1, 0, kLow, 0, "Network up"}},
     {"Network up"},
     true},
    {"level-4 prompt goes below a level-5 notice and shows when it expires",
     {Post{5, 0x60001, kAll, 3, "Keypad Locked!"}, Post{4, 7, kLow, 0, "Enter number"}, Tick{3}},
     {"Enter number"},
     true},
    {"level-4 prompt posted under a notice is queued below it",
     {Post{5, 0x60001, kAll, 3, "Keypad Locked!"}, Post{4, 7, kLow, 0, "Enter number"}},
     {"Enter number", "Keypad Locked!"},
     false},
    {"new notice goes below a timed notice of its level",
     {Post{5, 0x70006, kAll, 3, "Headset connected!"}, Post{5, 0x60001, kAll, 3, "Keypad Locked!"}},
     {"Keypad Locked!", "Headset connected!"},
     false},
    {"the lower notice shows after the first expires and counts down only then",
     {Post{5, 0x70006, kAll, 3, "Headset connected!"}, Post{5, 0x60001, kAll, 3, "Keypad Locked!"},
      Tick{5}},
     {"Keypad Locked!"},
     true},
    {"entries that stay go below the timed ones and above the older ones that stay",
     {Post{3, 0x10000, kAll, 0, "A"}, Post{3, 0x20000, kAll, 5, "B"},
      Post{3, 0x30000, kAll, 0, "C"}},
     {"A", "C", "B"},
     false},
    {"a lower level never removes a higher one",
     {Post{5, 0, kAll, 0, "high"}, Post{1, 0, kLow, 0, ""}},
     {"high"},
     false},
    {"null level-0 text clears the level-0 prompts of ids below 65536 only",
     {Post{0, 0, kLow, 0, "card prompt"}, Post{0, 0x20000, kAll, 0, "other"},
      Post{0, 5, kAll, 0, "five"}, Post{0, 0, kLow, 0, nullptr}},
     {"other"},
     true},
    {"an empty level-1 text removes the progress text under a notice",
     {Post{1, 0, kLow, 0, "Loading..."}, Post{5, 0x60001, kAll, 3, "Keypad Locked!"},
      Post{1, 0, kLow, 0, ""}},
     {"Keypad Locked!"},
     false},
    {"ticks on a staying top entry change nothing",
     {Post{1, 0, kLow, 0, "Network up"}, Tick{30}},
     {"Network up"},
     false},
};

// The queue lives in global state, so each case resets it before its steps.
class PromptQueue : public ::testing::TestWithParam<Case> {};

TEST_P(PromptQueue, ShowsWhatTheStepsLeave) {
    promptQueueReset();
    const Case& c = GetParam();
    for (const Step& step : c.steps) {
        // Clearing inside the loop is what lets a redraw from an earlier step count as no redraw
        // at the end.
        clearRedrawMarks();
        if (const Post* p = std::get_if<Post>(&step))
            promptPost(p->level, p->id, p->mask, p->timeout, 0, p->text);
        else
            for (int i = 0; i < std::get<Tick>(step).count; ++i) promptTick();
    }
    EXPECT_EQ(queued(), c.queue);
    // The flag holds only if the prompt line pane is the sole marked pane. Any other pane marked
    // as well makes it false.
    EXPECT_EQ(redrawMarks() == 1u << PROMPT_LINE_PANE, c.redrawn);
    // The text that promptTopText gives must be the top of the queue, or empty when nothing is
    // queued.
    EXPECT_EQ(promptTopText(), c.queue.empty() ? "" : c.queue.back());
}

INSTANTIATE_TEST_SUITE_P(Sequences, PromptQueue, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Distinct ids 0x10000, 0x20000 and so on avoid any replacement while filling. The assertion pins
// PROMPT_SLOTS at 20.
TEST(PromptQueue, TwentyFirstEntryChangesNothing) {
    promptQueueReset();
    for (int i = 0; i < PROMPT_SLOTS; ++i)
        promptPost(2, 0x10000 * (i + 1), kAll, 0, 0, std::to_string(i).c_str());
    const auto before = queued();
    ASSERT_EQ(before.size(), 20u);
    clearRedrawMarks();
    promptPost(9, 1, kAll, 0, 0, "dropped");
    EXPECT_EQ(queued(), before);
    EXPECT_EQ(redrawMarks(), 0u);
    // A replacement still works: the old entry goes before the new one needs a slot.
    promptPost(2, 0x10000, kAll, 0, 0, "again");
    // The id 0x10000 matches the bottom entry, so it is removed and the new text lands on top.
    EXPECT_EQ(queued().back(), "again");
}

// The 150 bytes are stored as 96. A second text whose first 96 bytes are the same is cut to the
// same string with the same id, so it leaves a single entry with promptTop at 0.
TEST(PromptQueue, TextsAreCutTo96BytesAndReadWithThatBound) {
    promptQueueReset();
    const std::string longText(150, 'x');
    promptLevel4(3, longText.c_str());
    EXPECT_EQ(promptTopText(), std::string(96, 'x'));
    // The stored entry uses its whole field: no terminator inside it.
    EXPECT_EQ(promptSlots[promptOrder[promptTop]].text[95], 'x');
    // The same 96 characters again are the same entry.
    promptLevel4(3, (std::string(96, 'x') + "tail").c_str());
    EXPECT_EQ(promptTop, 0);
}

// promptLevel5 takes an id, a timeout and a text, and fills in mask kAll and priority 0.
// promptLevel4 takes an id and a text and uses kLow. Its entry is read at promptOrder[0] because
// it goes below the timed notice.
TEST(PromptQueue, LevelHelpersFillTheirEntries) {
    promptQueueReset();
    promptLevel5(0x60001, 3, "notice");
    const StatusPromptMsg& e = promptSlots[promptOrder[promptTop]];
    EXPECT_EQ(e.level, 5);
    EXPECT_EQ(e.mask, kAll);
    EXPECT_EQ(e.timeout, 3);
    EXPECT_EQ(e.priority, 0);
    promptLevel4(0x12345, "object");
    const StatusPromptMsg& f = promptSlots[promptOrder[0]];
    EXPECT_EQ(f.level, 4);
    EXPECT_EQ(f.promptId, 0x12345);
    EXPECT_EQ(f.mask, kLow);
}

// Values 1 to 9 map to one less, so 5 gives 4. Zero, negatives and 10 give -1.
TEST(PromptQueue, IconIndex) {
    const std::pair<int, int> cases[] = {{0, -1}, {1, 0}, {5, 4}, {9, 8}, {10, -1}, {-3, -1}};
    for (auto [value, icon] : cases) EXPECT_EQ(iconIndex(value), icon) << value;
}

}  // namespace
