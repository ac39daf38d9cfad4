// What the two test programs share: argument parsing, the printers of management notifications
// and of user data, and the fixed 120-octet test message that both send.
#pragma once

#include <cstdint>

#include "m3ua/m3ua.h"
#include "sctp.h"

enum { UM3_TEST_MSG_LEN = 120 };
extern const uint8_t um3_test_msg[UM3_TEST_MSG_LEN];

// "<prefix>=<dotted quad>:<port 1..65535>" into out; 0, or -1 touching nothing.
int um3_parse_addr(const char *arg, const char *prefix, um3_addr_t *out);

// One management notification of kinds 1 to 7 (others print nothing). The programs differ in
// one heading only: the SGP's RAS-STATE heading follows the previous output without an empty
// line.
void um3_print_mgmt_ntfy(const m3_mgmt_ntfy_t *n, bool ras_heading_blank_line);
// User data as "0x%02x " octets, a line end after every 16th and a final one.
void um3_print_data(const uint8_t *data, uint32_t len);
// The failure line of a test program's call site.
void um3_error_at(int line);

// Sends the test message with label through user; line is the caller's failure line.
int um3_send_test_msg(uint16_t user, const m3_rtlbl_t &label, int line);
