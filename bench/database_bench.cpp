// Latency of the database operations the engine calls, on a scratch SQLite file and,
// when VELORIN_TEST_PG names a server, on a scratch PostgreSQL database.
//   database_bench [rounds]
#include <soci/soci.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/date_time.h"
#include "engine/engine_view.h"
#include "store/data_module.h"
#include "store/db_schema.h"
#include "store/db_session.h"
#include "store/link_string.h"

namespace {

using Clock = std::chrono::steady_clock;

// Mean time of a call: 2000 calls in 50 ms give 25 us. The result is divided by rounds, so callers
// must pass at least 1.
double microsPerCall(int rounds, const std::function<void(int)>& call) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) call(i);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

// Calls per second of checkPassword on a hashed password, from this many threads at once.
double checksPerSecond(store::TDataMdl& db, int threads, int perThread) {
    // The clock runs from before the first thread starts until the last has joined, so starting
    // threads is part of the figure.
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) db.CheckPassword("hashed", "secret");
        });
    for (auto& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Four threads with 4 checks each that take 0.5 s together give 32 checks per second.
    return threads * perThread / seconds;
}

// Needs a connected module whose tables exist and are still empty of these names.
void run(const char* label, store::TDataMdl& db, int rounds) {
    db.AddUser("hashed", "secret", "127.0.0.1");
    // Written past AddUser, so this row holds its password as plain text, and CheckPassword can be
    // timed on both forms.
    db.ExecSql("INSERT INTO userdata (nickname, pwd) VALUES (:n, :p)", {"plain", "secret"});
    for (int i = 0; i < 150; ++i)
        db.ExecSql("INSERT INTO channeldata (channelname, oplist) VALUES (:n, :o)",
                   {"room" + std::to_string(i), "ann#bob#"});

    std::printf("%s\n", label);
    std::printf("  UserExists               %9.1f us\n", microsPerCall(rounds, [&](int) { db.UserExists("plain"); }));
    std::printf("  IsRoomOp                 %9.1f us\n",
                microsPerCall(rounds, [&](int) { db.IsRoomOp("bob", "room7"); }));
    std::printf("  CheckPassword, plain     %9.1f us\n",
                microsPerCall(rounds, [&](int) { db.CheckPassword("plain", "secret"); }));
    std::printf("  RecordEntry              %9.1f us\n",
                microsPerCall(rounds, [&](int) { db.RecordEntry("plain", "10.0.0.1"); }));
    std::printf("  AddPoints                %9.1f us\n",
                microsPerCall(rounds, [&](int) { db.AddPoints("plain", base::now() - 0.01); }));
    // Runs a tenth of the rounds, since each call reads all 150 rooms; below 10 rounds the
    // division gives 0 and is raised to 1.
    std::printf("  OpenChannels, 150 rows   %9.1f us\n", microsPerCall(std::max(1, rounds / 10), [&](int) {
                    db.OpenChannels();
                }));
    // Stays at 10 calls whatever the argument says, because Argon2id is slow by design.
    std::printf("  CheckPassword, Argon2id  %9.1f us\n",
                microsPerCall(10, [&](int) { db.CheckPassword("hashed", "secret"); }));
    // hardware_concurrency() may answer 0 when it does not know. With 8 cores the loop below tries
    // 1, 8 and 32 threads.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int threads : {1, cores, 4 * cores})
        std::printf("  Argon2id checks/s, %3d threads %7.1f\n", threads, checksPerSecond(db, threads, 4));
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, which becomes 1 round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    engine::NullView view;

    char pattern[] = "/tmp/velorin-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::filesystem::path home = pattern;
    {
        // The block closes this session before the module opens the same file.
        soci::session sql;
        store::openSession(sql, store::sqliteTarget(home / "orlu.asa"), store::FileMode::CreateIfMissing);
        store::createSchema(sql);
    }
    store::ChatServerCfg cfg;
    // The module gets cfg through a lambda that captures it by reference, so the later change to
    // false is seen by the PostgreSQL module; the SQLite one is gone by then.
    cfg.UseAccess = true;
    {
        store::TDataMdl db(engine::noticesOn(view), [&] { return cfg; }, [] { return std::string(); }, [&] { return home; });
        if (!db.ConnectDb()) return 1;
        run("SQLite (WAL, one connection)", db, rounds);
    }
    std::filesystem::remove_all(home);

    const char* server = std::getenv("VELORIN_TEST_PG");
    if (server == nullptr || *server == '\0') {
        std::printf("PostgreSQL: skipped (VELORIN_TEST_PG is not set)\n");
        return 0;
    }
    // A scratch schema keeps the server's tables apart from this run's.
    const auto target = store::parseLinkString(server, "");
    if (!target) return 1;
    // The process id keeps runs that overlap on one server apart.
    const std::string schema = "velorin_bench_" + std::to_string(::getpid());
    {
        soci::session sql;
        store::openSession(sql, *target);
        sql << "CREATE SCHEMA " + schema;
    }
    // %3D is an encoded equals sign. The option sets search_path on each connection opened with
    // this URL, so the module's connections and the session that creates the tables work in the
    // same schema.
    std::string url = target->connectString + "&options=-csearch_path%3D" + schema;
    cfg.UseAccess = false;
    {
        store::TDataMdl db(engine::noticesOn(view), [&] { return cfg; }, [&] { return url; }, [&] { return home; });
        // Here the tables are made after connecting. If the connection fails the run is skipped,
        // but the schema is still dropped below.
        if (db.ConnectDb()) {
            soci::session sql;
            store::openSession(sql, *store::parseLinkString(url, ""));
            store::createSchema(sql);
            run("PostgreSQL (pool of 4)", db, rounds);
        }
    }
    soci::session sql;
    store::openSession(sql, *target);
    // CASCADE drops the tables along with the schema, after the module's block has ended.
    sql << "DROP SCHEMA " + schema + " CASCADE";
    return 0;
}
