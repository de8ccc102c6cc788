// `corvanta research FUNCTION`: one call of the research data API over the local store,
// its parameters given as flags by their names, its answer printed.
#pragma once

#include <string>
#include <vector>

namespace corvanta::app {

// The functions the command calls, in the export list's order, then get_price_stock.
std::vector<std::string> research_functions();

// Runs `function` with the "--name value" pairs of `arguments` (a comma in a value makes
// a list where the parameter takes one; "--fq None" asks for no adjustment) and gives the text to print: tables as CSV,
// a mapping of tables as one CSV with the code first, a list one code a line, a record as JSON, an absent result as
// "None". A parameter the function does not take, a value it cannot read, or a missing required one is a ValueError
// naming the parameter and value.
std::string run_research(const std::string& function, const std::vector<std::string>& arguments);

}  // namespace corvanta::app
