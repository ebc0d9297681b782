#pragma once

#include <string>
#include <string_view>

// A subject without the reply and forward prefixes that mail programs put
// before it, however many and in whatever language: "Re:", "RE:", "Fwd:",
// "FW:", "Fw:", "AW:", "SV:", "回覆：", "回复：", "答复:", "答覆:", "轉寄:",
// "轉發:", "转发:", counted ("Re[2]:", "Re(3):"), with an ASCII or a
// full-width colon and blanks around them. Blanks inside are made single
// spaces, and blanks at either end are dropped: "Re: Fwd:  週報 " and
// "回覆：週報" are both "週報". hadPrefix, when given, tells whether a
// prefix was removed.
std::string BaseSubject(std::string_view subject, bool* hadPrefix = nullptr);
