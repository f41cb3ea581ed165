// Child processes the gui starts and never waits for (the enrolment tools):
// the signal thread reaps them, so none stays a zombie.
#pragma once

#include <sys/types.h>

// Remembers a child to reap; any thread.
void reapChildLater(pid_t pid);
// Reaps the remembered children that have ended (the signal thread, on
// SIGCHLD).
void reapChildren();
