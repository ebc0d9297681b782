#pragma once

// Makes Qt's event processing the message pump that the library's blocking
// network calls run while they wait, so the window stays responsive.
void InstallQtMessagePump();
