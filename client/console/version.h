#pragma once

// The client's version, shown in the banner and sent to the service.
inline constexpr char ClientVersion[] = "0.1.0";
