/* Built as C11 against the public header and linked with the shared library:
 * the header is usable from C and the exports the C program needs resolve. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "libhandset.h"

/* Records that cross processes keep their layout when compiled as C. */
_Static_assert(sizeof(StatusPromptMsg) == 112, "status prompt record");
_Static_assert(offsetof(StatusPromptMsg, text) == 12, "status prompt text");
_Static_assert(offsetof(KTM_Timer, name) == 4, "DSP timer name");
_Static_assert(offsetof(KTM_Timer, trace) == 84, "DSP timer trace flag");

static int failures;

#define CHECK(cond)                                                            \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                        \
        }                                                                      \
    } while (0)

int main(void) {
    const char* path = "/var/tmp/c_api_test";
    int fd = fifoCreate(path, 0);
    CHECK(fd >= 0);

    const char text[8] = "hello";
    CHECK(fifoNameSend(path, 51, 2, text) == 0);

    EvqMsg* msg = NULL;
    CHECK(fifoRead(fd, &msg, 0) == 0);
    CHECK(msg != NULL);
    if (msg) {
        CHECK(msg->id == 51);
        CHECK(msg->nwords == 2);
        CHECK(strcmp((const char*)msg->data, "hello") == 0);
    }
    evqMsgFree(msg);

    /* No hub pipe in a fresh world: the post fails, it is not reported as sent. */
    int32_t code = CONFIG_MISC_EVENT;
    CHECK(sendEventToEvhub(EVHUB_EVENT_CONFIG_MGR, 1, &code, 0) == -1);
    CHECK(subscribeToEventManager(0x200, NULL) == -3);

    const unsigned char bytes[3] = {0xff, 0x01, 0x80};
    CHECK(cksum_n(bytes, 3) == 0x180);

    /* No gui in this world: its area and pipe are missing. */
    CHECK(GUI_getLanguage() == 0);
    CHECK(GUI_getMuteStatus() == -1);
    CHECK(SendMsgToGuiNamedQ(GUI_MSG_PIPE, 59, "x") == -1);
    CHECK(GUI_Handle_HTTP_Post("neither", "", "", NULL) == HTTP_RESULT_BAD_REQUEST);
    CHECK(TM_Create_Timer(NULL, "t", NULL, 0, 10, 0, 0) == TM_INVALID_TIMER);

    CHECK(fifoClose(fd) == 0);
    CHECK(fifoDelete(path) == 0);

    printf("%d failed\n", failures);
    return failures ? 1 : 0;
}
