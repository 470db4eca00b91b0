// acctlist: the accounts of /etc/passwd as a fixed-width table, optionally
// only system accounts, only user accounts or given login names.
#include "acctlist.hpp"

#include "files.hpp"
#include "frame.hpp"
#include "table.hpp"
#include "text.hpp"

#include <string>

int tool_main(int argc, char** argv) {
    auto args = acctlist::command().parse(argc, argv);

    std::string row;
    qv::table::append_heading(row, acctlist::table);
    qv::write_out(row);

    auto reader = qv::or_die(qv::files::LineReader::open("/etc/passwd"));

    // A read error ends the run with status 1: a list cut short must not
    // pass for the whole one.
    while (auto line = qv::or_die(reader.next())) {
        auto entry = acctlist::parse_entry(*line);
        if (!entry || !acctlist::is_listed(args, *entry)) continue;
        acctlist::build_row(row, qv::text::decimal(entry->uid), entry->name, entry->gid,
                            entry->gecos, entry->shell);
        qv::write_out(row);
    }
    return 0;
}
