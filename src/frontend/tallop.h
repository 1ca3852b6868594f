// The program's spine: command line, banner, usage and help, the
// load-and-play run with its messages, and the keyboard check.
#pragma once

#include <cstdint>

#include "discovery/card_discovery.h"
#include "platform.h"

// tallop_main, the program's entry (platform.h), gives exit status 0 always.

// Finds the card, loads the file, plays it, and reports every failure.
void load_and_play(const char* file_name, uint16_t repeat);
// Brings the chips up, prints the information block, plays until the stream
// ends or Esc is pressed, and takes everything down in order.
void run_playback(const CardConfig& card, const char* file_name, uint16_t repeat);
// True when a keystroke was waiting and its scan code is scan; any waiting
// keystroke is taken from the BIOS buffer.
bool poll_key(uint8_t scan);

constexpr uint8_t SCAN_ESC = 1;
