#pragma once

#include "CommandText.h"

// Where Syncwarden listens. Fixed: no setting changes them.
inline constexpr const char* kDaemonHost = "127.0.0.1";
inline constexpr int kDaemonPort = 9000;

// Sends one command on a socket opened and closed for it. Fire and forget:
// with no socket or no listener the command is lost without a word.
void sendCommandOnOwnSocket(const CommandText& command);
