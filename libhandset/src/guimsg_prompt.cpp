// Status prompts, the missed-call text and the status line file.  Phrases used
// as formats come from the gui area, which gui fills from its phrase files, so
// a translation is trusted as a format only when its conversions are those of
// the English phrase the caller's arguments were written for.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "guimsg_internal.h"
#include "handset/cxx/printf_format.h"
#include "handset/cxx/unique_fd.h"
#include "handset/fifo.h"
#include "handset/guimsg.h"
#include "handset/oshelpers.h"
#include "handset/phrases.h"
#include "phrases_internal.h"

static_assert(sizeof(StatusPromptMsg) == 112);
static_assert(offsetof(StatusPromptMsg, level) == 0);
static_assert(offsetof(StatusPromptMsg, priority) == 1);
static_assert(offsetof(StatusPromptMsg, timeout) == 2);
static_assert(offsetof(StatusPromptMsg, promptId) == 4);
static_assert(offsetof(StatusPromptMsg, mask) == 8);
static_assert(offsetof(StatusPromptMsg, text) == 12);
static_assert(offsetof(StatusPromptMsg, reserved) == 108);

namespace {

using handset::cxx::UniqueFd;

constexpr int kStatusTextChars = 54;
constexpr int kPromptFormatChars = 94;
constexpr int kMissedCallPhrase = 322;

std::atomic<handset::guimsg::SystemClock> gStatusClock{lib_getSystemClock};

// The compiled-in English text of a phrase id, or null.
const char* builtinPhrase(int id) {
    for (const GuiPhrase* p = guiPhrases; p->id != 0; ++p)
        if (p->id == id) return p->text;
    return nullptr;
}

// The format to use for phrase id (PHRASE_TRANSLATION_LEN bytes), or false
// when there is none: no phrase, or no format that is safe to use.
bool phraseFormat(int id, char* format) {
    GUI_lookupPhraseByIndex(id, format);
    if (format[0] == '\0') return false;
    char english[PHRASE_TRANSLATION_LEN];
    const char* reference = builtinPhrase(handset::phraseIdInMode(id, GUI_getUseSBX() != 0));
    if (reference == nullptr) reference = GUI_lookupEngPhraseByIndex(id, english);
    std::string want;
    if (!handset::cxx::printfConversions(reference, want)) return false;
    if (handset::cxx::sameConversions(format, reference)) return true;
    snprintf(format, PHRASE_TRANSLATION_LEN, "%s", reference);
    return format[0] != '\0';
}

// Formats phrase id with the arguments into dest (size bytes); false when
// the phrase has no usable format.
bool formatPhrase(int id, char* dest, size_t size, ...) {
    char format[PHRASE_TRANSLATION_LEN];
    if (!phraseFormat(id, format)) return false;
    va_list ap;
    va_start(ap, size);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vsnprintf(dest, size, format, ap);
#pragma GCC diagnostic pop
    va_end(ap);
    return true;
}

// The status line file lies in the shared /var/tmp.  Only a regular file of
// ours with one link is written: anything else found there first (a link,
// a special file, another user's file) goes, and the file is made afresh.
UniqueFd openStatusFile() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd file(
            open(STATUS_MSG_FILE, O_RDWR | O_NONBLOCK | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        struct stat st {};
        if (file.get() >= 0 && fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == geteuid() && st.st_nlink == 1)
            return file;
        if (unlink(STATUS_MSG_FILE) != 0) break;
    }
    return UniqueFd();
}

}  // namespace

namespace handset::guimsg {

void setStatusClockForTest(SystemClock clock) {
    gStatusClock = clock != nullptr ? clock : lib_getSystemClock;
}

}  // namespace handset::guimsg

extern "C" {

HANDSET_API int SendStatusPromptMsgToGui(int level, int promptId, int maskFlag, int timeout,
                                         int priority, const char* text) {
    StatusPromptMsg msg{};
    msg.level = static_cast<uint8_t>(level);
    msg.priority = static_cast<uint8_t>(priority);
    msg.timeout = static_cast<uint16_t>(std::min(static_cast<unsigned>(timeout), 255u));
    msg.promptId = promptId;
    msg.mask = (maskFlag & 0xFF) != 0 ? 0xFFFFFFFFu : 0xFFFF0000u;
    // At most 96 bytes, terminated only when shorter.
    if (text != nullptr) memcpy(msg.text, text, strnlen(text, sizeof msg.text));
    return fifoNameSend(GUI_MSG_PIPE, STATUS_PROMPT_MSG, sizeof msg / 4, &msg);
}

HANDSET_API int SendStatusPromptIdToGui(int level, int promptId, int maskFlag, int timeout,
                                        int priority, int phraseId) {
    char text[PHRASE_TRANSLATION_LEN];
    GUI_lookupPhraseByIndex(phraseId, text);
    if (text[0] == '\0') return 0;
    if (timeout == 0)
        timeout = 3;
    else if (timeout == -1)
        timeout = 0;
    return SendStatusPromptMsgToGui(level, promptId, maskFlag, timeout, priority, text);
}

HANDSET_API int SendStatusPromptIdToGui2(int level, int promptId, int maskFlag, int timeout,
                                         int priority, int phraseId, ...) {
    char format[PHRASE_TRANSLATION_LEN];
    if (!phraseFormat(phraseId, format)) return 0;
    char text[kPromptFormatChars + 1];
    va_list ap;
    va_start(ap, phraseId);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vsnprintf(text, sizeof text, format, ap);
#pragma GCC diagnostic pop
    va_end(ap);
    if (text[0] == '\0') return 0;
    if (timeout == 0) timeout = 3;
    return SendStatusPromptMsgToGui(level, promptId, maskFlag, timeout, priority, text);
}

HANDSET_API void GUI_getMissedCallDisplay(char* buffer, int count) {
    if (buffer == nullptr) return;
    buffer[0] = '\0';
    formatPhrase(kMissedCallPhrase, buffer, PHRASE_TRANSLATION_LEN, count, count < 2 ? ' ' : 's');
}

HANDSET_API int GUI_AddStatusMessage(int phraseId, const char* text) {
    if (phraseId == 0 && text == nullptr) return 0;
    const int32_t now = gStatusClock.load()(nullptr);
    UniqueFd file = openStatusFile();
    if (file.get() < 0) return -1;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (fcntl(file.get(), F_SETLKW, &lock) < 0 && errno == EINTR) {
    }

    char records[STATUS_MSG_RECORDS][STATUS_MSG_RECORD_LEN] = {};
    int old = 0;
    while (old < STATUS_MSG_RECORDS - 1 &&
           pread(file.get(), records[old + 1], STATUS_MSG_RECORD_LEN,
                 static_cast<off_t>(old) * STATUS_MSG_RECORD_LEN) == STATUS_MSG_RECORD_LEN)
        ++old;

    char phrase[PHRASE_TRANSLATION_LEN];
    const char* message = phraseId != 0 ? GUI_lookupPhraseByIndex(phraseId, phrase) : text;
    snprintf(records[0], STATUS_MSG_RECORD_LEN, "%d %.*s", static_cast<int>(now), kStatusTextChars,
             message);
    const size_t bytes = static_cast<size_t>(old + 1) * STATUS_MSG_RECORD_LEN;
    // A record is cut to its 64 bytes, terminator included, whatever the clock reads.
    bool written = pwrite(file.get(), records, bytes, 0) == static_cast<ssize_t>(bytes);
    if (written) written = ftruncate(file.get(), static_cast<off_t>(bytes)) == 0;
    (void)written;  // a failed write leaves the older lines; the caller learns nothing more

    lock.l_type = F_UNLCK;
    fcntl(file.get(), F_SETLK, &lock);
    return 0;
}

}  // extern "C"
