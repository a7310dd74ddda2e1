#pragma once
// The name that marks the one running instance: its lock and socket are named after it,
// and so are those of a command-line player.
inline constexpr char kInstanceMutexName[] = "{264F6D43-436A-43F4-BB0E-E0B1FD683E75}";
