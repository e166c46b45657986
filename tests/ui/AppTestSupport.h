#pragma once
// What every window test needs: one QApplication for the program, and a settings folder of the
// test's own so that no test reads or writes the user's real configuration.

#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace vemor::test {

class AppEnvironment : public testing::Environment {
public:
    void SetUp() override {
        m_config = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_config->isValid());
        ::setenv("XDG_CONFIG_HOME", m_config->path().toLocal8Bit().constData(), 1);
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        static int argc = 1;
        static char name[] = "vemor-tests";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Vemor"));
    }
    void TearDown() override {
        m_app.reset();
        m_config.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> m_config;
    std::unique_ptr<QApplication> m_app;
};

// Registered once per test program by the first file that includes this header.
inline testing::Environment* const kAppEnvironment = testing::AddGlobalTestEnvironment(new AppEnvironment);

} // namespace vemor::test
