// The login lock-out state shared by every link of the process.
#include "NSSLockout.h"

NSS_EXPORT ACE_Recursive_Thread_Mutex m_mutex;
