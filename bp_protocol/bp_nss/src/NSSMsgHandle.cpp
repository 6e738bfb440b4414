/*
 * Wraps a package received on a link in a command and passes it to the dispatcher. A null package
 * or one shorter than the 116-byte header is logged and dropped first, because the type and
 * transaction number are read at fixed offsets. The command then carries the block, the link id
 * and those two header values.
 */
#include "NSSMsgHandle.h"

#include <cstring>

#include "NssLog.h"
#include "NssWire.h"
#include "nss_msg_header.h"

namespace BP {

static const char *const SRC = "NSSMsgHandle";

CNSSMsgHandle::~CNSSMsgHandle() {}

void CNSSMsgHandle::HandlePkg(const std::string &, int elemType, const std::string &linkId, const char *pkg,
                              unsigned int len)
{
    if (pkg == nullptr) {
        NSS_LOG_CODE(BP_LOG_ERR, SRC, NSS_CODE_NO_BUFFER, "Point pPkgData is null.",
                     "Make sure there is something wrong");
        return;
    }
    if (len < NSS_HEAD_LEN) {
        // The type and transaction number are read from the header.
        NSS_LOG_CODE(BP_LOG_ERR, SRC, NSS_CODE_REFUSED, "package refused", "package length=%u < head length=%u", len,
                     NSS_HEAD_LEN);
        return;
    }
    ACE_Message_Block *block = NewDataBlock(pkg, len);
    if (block == nullptr) {
        NSS_LOG_CODE(BP_LOG_ERR, SRC, NSS_CODE_NO_BUFFER, "Point pMsgBlock is null.",
                     "Make sure there is something wrong");
        return;
    }
    ++g_bp_memstat[200];
    CCmd *cmd = new (std::nothrow) CCmd;
    if (cmd == nullptr) {
        // The block exists and is counted by now, so a failed command allocation has to give back
        // both the block and its count.
        block->release();
        --g_bp_memstat[200];
        return;
    }
    ++g_bp_memstat[200];
    cmd->SetCmdType(CMD_TYPE_LINK_MSG);
    cmd->SetNetElemType(elemType);
    cmd->SetNetLinkID(linkId);
    cmd->SetMsgBlock(block);
    // The search for the end stops at 64, since a full-length number has no terminator and would
    // run on into the response code.
    cmd->SetTransID(std::string(pkg + NSS_OFF_TRANS, strnlen(pkg + NSS_OFF_TRANS, 64)));
    cmd->SetReqID(NssGet16(pkg + NSS_OFF_TYPE));
    if (CDispatcher::instance()->dispatcherMsgIn(cmd, false, 0, false) != 0) {
        NSS_ERROR(SRC, "dispatcher cmd", "failed");
    }
}

} // namespace BP
