// What a sheet's buttons do; the program presses them by posting the same commands.
#pragma once

namespace wizard {

enum class SheetCommand { back, next, finish, cancel, ok };

} // namespace wizard
