// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/Controls.h"
#include "protocol/Commands.h"
#include "protocol/LinkExchange.h"

// Each builder logs its command line in mLog, reads the window's fields into its command,
// writes the command's frame into CommandBuffer and hands it to the worker. A field that
// cannot be sent as it stands raises EVelmoraError and nothing is sent.
void BuildSetParams(TLinkExchange& exchange, IMainView& view);
void BuildSetHostPort(TLinkExchange& exchange, IMainView& view);
void BuildSetServer(TLinkExchange& exchange, IMainView& view);
void BuildSetMac(TLinkExchange& exchange, IMainView& view);
void BuildSetInterval(TLinkExchange& exchange, IMainView& view);
void BuildApplyRestart(TLinkExchange& exchange, IMainView& view);
void BuildFindDevice(TLinkExchange& exchange, IMainView& view);
void BuildReadTemperatures(TLinkExchange& exchange);
