// Application sessions of the card browser: one per running application,
// with its standing parameters.  Cards act for the current session.
#pragma once

struct List;

struct AppSession {
    char* name;
    List* params;   // standing parameters (a dictionary of texts)
    List* pending;  // pending HTTP requests
};

extern AppSession* currentSession;
