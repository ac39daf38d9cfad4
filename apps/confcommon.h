// What the two test programs share: argument parsing, the printers of management notifications
// and of user data, and the fixed 120-octet test message that both send.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "m3ua/m3ua.h"
#include "sctp.h"

enum { UM3_TEST_MSG_LEN = 120 };
// The network appearance both programs provision and send with.
constexpr uint32_t UM3_TEST_NA = 0x1abcdef;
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
// rc, after the failure line of the call site when it is -1.
int um3_checked(int rc, int line);
// Ends the program after a failed start-up step of the transport: without its socket or slot it
// could only run idle.
[[noreturn]] void um3_start_failed(const char *program, const char *step);
// Error, state-machine, SSNM, received-message, sent-message, initialisation and timer traces.
void um3_m3ua_trace_map();
// The routing key of the test AS: DPC 0x10101, SI 3 and 5, the given OPCs, override mode.
m3_routing_key_t um3_test_key(std::initializer_list<uint32_t> opcs);
// STATUS and TRANSFER user notifications; the SGP's STATUS heading has a blank before its
// arrow, and the SGP prints the correlation id in hex, the ASP in decimal.
void um3_print_status(const m3_user_ntfy_t *n, bool sgp);
void um3_print_transfer(const m3_user_ntfy_t *n, bool sgp);

// Sends the test message with label through user; line is the caller's failure line.
int um3_send_test_msg(uint16_t user, const m3_rtlbl_t &label, int line);
