#ifndef NSS_MSG_HANDLE_H
#define NSS_MSG_HANDLE_H

#include "BPProtocol.h"

namespace BP {

// Turns a package received on a link into a command for the dispatcher.
class CNSSMsgHandle : public IMsgHandle {
public:
    ~CNSSMsgHandle() override;
    void HandlePkg(const std::string &transNo, int elemType, const std::string &linkId, const char *pkg,
                   unsigned int len) override;
};

} // namespace BP

#endif
