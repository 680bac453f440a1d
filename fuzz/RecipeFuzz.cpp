// The recipe reader: the input is the file. Any bytes are refused with a message naming the
// file, or read into a recipe that gives every module, up to the largest number, a plan set
// takes.
#include "FuzzSupport.h"
#include "engine/RandomPin.h"
#include "tools/quentacfg-cli/batch/Recipe.h"

#include <cstdlib>

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ScratchFile file("recipe.toml");
    const std::string& path = file.write({data, size});
    cli::Recipe recipe;
    try {
        recipe = cli::readRecipe(path);
    } catch (const cli::RecipeError& e) {
        check(std::string_view(e.what()).starts_with(path));
        return 0;
    }
    const bool changesPin = recipe.pin.kind != cli::Recipe::Pin::Kind::keep;
    // Throws nothing: what the recipe was checked for holds for every module of the line.
    for (const int number : {1, 999999})
        cli::planFor(recipe, number, "FFFFFFFFFFFF", changesPin ? engine::randomPin() : "");
    check(recipe.waitSeconds >= 1 && recipe.waitSeconds <= 3600);
    return 0;
}
