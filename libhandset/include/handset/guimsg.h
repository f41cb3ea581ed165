/* Messages to the gui process: records on its pipe "/var/tmp/XMLMSG", the
 * small state bytes of the gui area, status prompts and status lines, posted
 * cards and key bindings, and the relay of HTTP pushes from the web server. */
#ifndef HANDSET_GUIMSG_H
#define HANDSET_GUIMSG_H

#include "handset/api.h"

HANDSET_BEGIN_DECLS

/* gui's pipe and the codes the library posts on it. */
#define GUI_MSG_PIPE "/var/tmp/XMLMSG"
#define HREF_MSG 52
#define CARD_MSG 53
#define KEYBIND_MSG 54
#define STATUS_PROMPT_MSG 63
#define REFRESH_MSG 65
#define EXT_CARD_FILE_MSG 66

/* The status prompt record (little-endian on the handset, 28 words). */
#define STATUS_PROMPT_TEXT_LEN 96
typedef struct StatusPromptMsg {
    uint8_t level;    /* prompt level */
    uint8_t priority; /* gui picks the prompt icon by it */
    uint16_t timeout; /* seconds, at most 255; 0 = the prompt stays */
    int32_t promptId;
    uint32_t mask;                     /* 0xFFFFFFFF or 0xFFFF0000 */
    char text[STATUS_PROMPT_TEXT_LEN]; /* zero-terminated only when shorter */
    int32_t reserved;                  /* zero */
} StatusPromptMsg;

/* The status line file: up to 30 records of 64 bytes, newest first. */
#define STATUS_MSG_FILE "/var/tmp/StatusMsg"
#define STATUS_MSG_RECORDS 30
#define STATUS_MSG_RECORD_LEN 64

/* Push relay pipes and records: HttpPostMsg ids on POSTMSG, results
 * (HttpRespMsg ids) on RESPMSG. */
#define HTTP_POST_PIPE "/var/tmp/POSTMSG"
#define HTTP_RESP_PIPE "/var/tmp/RESPMSG"
#define HTTP_POST_XML 0
#define HTTP_POST_SCREENSHOT 1
#define HTTP_RESULT_OK 0
#define HTTP_RESULT_NOT_AUTHORISED 5
#define HTTP_RESULT_BAD_REQUEST 6
#define HTTP_RESULT_NO_ANSWER 7
/* The only screenshot file an answer may name. */
#define HTTP_SCREENSHOT_FILE "/var/tmp/screen.bmp"
/* The caller's answer buffer holds at least this many bytes: a 176 x 220
 * 24-bit BMP file with its 54-byte header.  An XML answer is cut to this
 * size less one and zero-terminated; a screenshot fills at most all of it. */
#define GUI_HTTP_RESPONSE_SIZE 116214

/* State bytes of the gui area.  Getters read the byte unsigned and give 0
 * (language, signal strength, small-office mode) or -1 (the others) when
 * the area is missing; setters store the low byte and return 0 or -1. */
HANDSET_API int GUI_getLanguage(void);
HANDSET_API int GUI_setLanguage(int value);
HANDSET_API int GUI_getMuteStatus(void);
HANDSET_API int GUI_setMuteStatus(int value);
HANDSET_API int GUI_getKeypadLockStatus(void);
HANDSET_API int GUI_setKeypadLock(int value);
HANDSET_API int GUI_getDefaultAudioPath(void);
HANDSET_API int GUI_setDefaultAudioPath(int value);
HANDSET_API int GUI_getUseSBX(void);
HANDSET_API int GUI_setUseSBX(int value);
/* Also stores the value as the WLAN signal strength status, and asks gui to
 * redraw (REFRESH_MSG) once the byte is stored.  Both log the value. */
HANDSET_API int GUI_getSigStrength(void);
HANDSET_API int GUI_setSigStrength(int value);

/* One record of the low 16 bits of code carrying text (none for null) on the
 * pipe at path.  Result 0 or -1. */
HANDSET_API int SendMsgToGuiNamedQ(const char* path, int code, const char* text);

/* Status prompts.  The mask flag's low byte selects the mask; time-outs above
 * 255 s carry 255.  Result: that of fifoNameSend (0 when nothing is sent). */
HANDSET_API int SendStatusPromptMsgToGui(int level, int promptId, int maskFlag, int timeout,
                                         int priority, const char* text);
/* The translated phrase of phraseId; time-out 0 becomes 3 s, -1 becomes 0
 * (the prompt stays).  An empty phrase sends nothing. */
HANDSET_API int SendStatusPromptIdToGui(int level, int promptId, int maskFlag, int timeout,
                                        int priority, int phraseId);
/* The phrase used as a format for the arguments (at most 94 characters).  A
 * translation is used only when its conversions match the English phrase's,
 * else the English phrase is; a format that writes through %n is never used.
 * An empty result sends nothing; time-out 0 becomes 3 s. */
HANDSET_API int SendStatusPromptIdToGui2(int level, int promptId, int maskFlag, int timeout,
                                         int priority, int phraseId, ...);

/* Adds one status line (the phrase when phraseId is non-zero, else text)
 * to STATUS_MSG_FILE.  Result 0, or -1 when the file cannot be opened. */
HANDSET_API int GUI_AddStatusMessage(int phraseId, const char* text);

/* CARD_MSG stores text as the posted card (cut to 8191 characters), any
 * other code as the key bindings (cut to 4095), then posts the code.
 * Result: that of the post, or -1 when the text could not be stored. */
HANDSET_API int postDynamicCard(const char* text, int code);

/* Writes text to the next card file "/var/tmp/xmlfile.NNNN" that can be
 * made (a name taken by another user is passed over) and posts its path as
 * EXT_CARD_FILE_MSG.  Result: that of the post; -1 when no file can be made
 * or written whole (nothing posted). */
HANDSET_API int GUI_doExtPostCard(const char* text);

/* HREF_MSG "card=idle" / "card=init". */
HANDSET_API int doIdle(void);
HANDSET_API int doInitCard(void);

/* Empties buffer, then writes phrase 322 with count (at most 95 characters). */
HANDSET_API void GUI_getMissedCallDisplay(char* buffer, int count);

/* Scales the volume of the current audio path by percent. */
HANDSET_API int GUI_AdjustVolume(int percent);

/* Relays one pushed request to gui and waits up to 10 s for its answer.
 * response holds GUI_HTTP_RESPONSE_SIZE bytes.  Result: gui's answer, 6 for
 * a body that is neither an XML object nor "Screenshot", 7 when gui cannot
 * be reached or does not answer. */
HANDSET_API int GUI_Handle_HTTP_Post(const char* body, const char* user, const char* password,
                                     char* response);

/* Entries of older interfaces: they do nothing and return their argument. */
HANDSET_API int doSBDownKeys(int arg);
HANDSET_API int doBootStatus(int arg);
HANDSET_API int doDuplicatedIp(int arg);
HANDSET_API int doDuplicatedIpKeys(int arg);
HANDSET_API int ErrFileNotFound(int arg);
HANDSET_API int doSoftKeySelect(int arg);
HANDSET_API int doOnDial(int arg);
HANDSET_API int feRead(int arg);
HANDSET_API int feWrite(int arg);

HANDSET_END_DECLS

#endif /* HANDSET_GUIMSG_H */
