#ifndef NSS_LOCKOUT_H
#define NSS_LOCKOUT_H

#include <ace/Recursive_Thread_Mutex.h>

#include "nss_msg_header.h"

// Guards the lock-out map.
extern NSS_EXPORT ACE_Recursive_Thread_Mutex m_mutex;

#endif
