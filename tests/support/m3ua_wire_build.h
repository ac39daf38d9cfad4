// Building M3UA messages octet by octet for receive tests, and the ERR the stack should answer.
#pragma once

#include <cstdint>
#include <vector>

#include "m3ua/m3ua_codec.h"

namespace m3test {

using Bytes = std::vector<uint8_t>;

Bytes U32(uint32_t v);
// One parameter: tag, length (4 + value), value, zero padding.
Bytes Param(uint16_t tag, const Bytes &value);
Bytes U32ListParam(uint16_t tag, const std::vector<uint32_t> &values);
// A whole message: version 1, the header length counting every octet.
Bytes Msg(uint8_t msg_class, uint8_t msg_type, const std::vector<Bytes> &params = {});
// A record as its encoder writes it.
template <typename Rec>
Bytes Encoded(int (*encode)(const Rec *, uint32_t *, uint8_t *), const Rec &rec) {
    Bytes b(8192);
    uint32_t len = 0;
    encode(&rec, &len, b.data());
    b.resize(len);
    return b;
}
// RKM messages as the encoders write them, entries in the order given.
Bytes RegReqMsg(const std::vector<m3_reg_req_key_t> &keys);
Bytes RegRspMsg(const std::vector<m3_reg_result_t> &results);
Bytes DeregReqMsg(const std::vector<uint32_t> &rcs);
Bytes DeregRspMsg(const std::vector<m3_dereg_result_t> &results);
// ERR as the stack sends it in answer: Error Code, optional RC list, Diagnostic Information.
Bytes ErrAnswer(uint32_t code, const Bytes &diag, const std::vector<uint32_t> &rcs = {});

} // namespace m3test
