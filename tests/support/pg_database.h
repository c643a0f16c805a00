#pragma once

#include "db/database.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QtGlobal>

#include <optional>
#include <string>

namespace velmora::test {

// The store the service tests run against: SQLite unless VELMORA_TEST_STORE is "postgresql", in which case each
// fixture gets a fresh database in the throw-away cluster named by VELMORA_TEST_PG_URL (see pg_cluster), dropped
// when the fixture ends.
class TestDatabase {
  public:
    static bool postgres() { return qgetenv("VELMORA_TEST_STORE") == "postgresql"; }

    explicit TestDatabase(const std::string& sqlitePath) {
        if (!postgres()) {
            m_location = sqlitePath;
            return;
        }
        m_cluster = qgetenv("VELMORA_TEST_PG_URL").toStdString();
        if (m_cluster.empty())
            qFatal("VELMORA_TEST_STORE=postgresql needs VELMORA_TEST_PG_URL");
        m_name = "velmora_test_" + std::to_string(QRandomGenerator::global()->generate64());
        server::Database(m_cluster).exec("CREATE DATABASE " + m_name);
        m_location = m_cluster.substr(0, m_cluster.rfind('/') + 1) + m_name;
    }
    ~TestDatabase() {
        if (!m_name.empty()) {
            try {
                server::Database(m_cluster).exec("DROP DATABASE IF EXISTS " + m_name + " WITH (FORCE)");
            } catch (const std::exception& e) {
                qWarning("could not drop %s: %s", m_name.c_str(), e.what());
            }
        }
    }
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& location() const { return m_location; }

  private:
    std::string m_cluster;
    std::string m_name;
    std::string m_location;
};

} // namespace velmora::test
