// The decoder the receive path picks for a message of a class and type, for both fuzz targets.
#pragma once

#include <cstdint>

#include "m3ua/m3ua_codec.h"

// Calls f with that decoder (a function pointer, whose type names the record); false when the
// class and type have none.
template <typename F> bool WithDecoder(uint8_t cls, uint8_t type, F &&f) {
    // clang-format off
    switch (cls << 8 | type) {
    case M3_CLASS_MGMT << 8 | M3_MSG_ERR: f(m3uaDecodeERROR); return true;
    case M3_CLASS_MGMT << 8 | M3_MSG_NTFY: f(m3uaDecodeNTFY); return true;
    case M3_CLASS_TXR << 8 | M3_MSG_DATA: f(m3uaDecodeDATA); return true;
    case M3_CLASS_SSNM << 8 | M3_MSG_DUNA:
    case M3_CLASS_SSNM << 8 | M3_MSG_DAVA:
    case M3_CLASS_SSNM << 8 | M3_MSG_DAUD:
    case M3_CLASS_SSNM << 8 | M3_MSG_DRST: f(m3uaDecodeDUNA); return true;
    case M3_CLASS_SSNM << 8 | M3_MSG_SCON: f(m3uaDecodeSCON); return true;
    case M3_CLASS_SSNM << 8 | M3_MSG_DUPU: f(m3uaDecodeDUPU); return true;
    case M3_CLASS_ASPSM << 8 | M3_MSG_ASPUP: f(m3uaDecodeASPUP); return true;
    case M3_CLASS_ASPSM << 8 | M3_MSG_ASPUP_ACK: f(m3uaDecodeASPUPACK); return true;
    case M3_CLASS_ASPSM << 8 | M3_MSG_ASPDN: f(m3uaDecodeASPDN); return true;
    case M3_CLASS_ASPSM << 8 | M3_MSG_ASPDN_ACK: f(m3uaDecodeASPDNACK); return true;
    case M3_CLASS_ASPSM << 8 | M3_MSG_BEAT: f(m3uaDecodeHBEAT); return true;
    case M3_CLASS_ASPSM << 8 | M3_MSG_BEAT_ACK: f(m3uaDecodeHBEATACK); return true;
    case M3_CLASS_ASPTM << 8 | M3_MSG_ASPAC: f(m3uaDecodeASPAC); return true;
    case M3_CLASS_ASPTM << 8 | M3_MSG_ASPAC_ACK: f(m3uaDecodeASPACACK); return true;
    case M3_CLASS_ASPTM << 8 | M3_MSG_ASPIA: f(m3uaDecodeASPIA); return true;
    case M3_CLASS_ASPTM << 8 | M3_MSG_ASPIA_ACK: f(m3uaDecodeASPIAACK); return true;
    case M3_CLASS_RKM << 8 | M3_MSG_REG_REQ: f(m3uaDecodeREGREQ); return true;
    case M3_CLASS_RKM << 8 | M3_MSG_REG_RSP: f(m3uaDecodeREGRSP); return true;
    case M3_CLASS_RKM << 8 | M3_MSG_DEREG_REQ: f(m3uaDecodeDEREGREQ); return true;
    case M3_CLASS_RKM << 8 | M3_MSG_DEREG_RSP: f(m3uaDecodeDEREGRSP); return true;
    default: return false;
    }
    // clang-format on
}
