#pragma once

// Two consoles on one store (one INI file, or one database): what one saves in its settings
// dialog, the other sees once it reads the store again.

#include <gtest/gtest.h>

#include <QTableWidget>

#include "orvo/config/data_module.h"
#include "orvo/console/dialogs/login_form.h"
#include "orvo/console/dialogs/nst_form.h"
#include "orvo/tests/dialogs/dialog_test_support.h"
#include "orvo/tests/dialogs/widget_test_support.h"

namespace orvo::test {

inline QStringList column(QTableWidget* grid, int c) {
  QStringList out;
  for (int r = 0; r < grid->rowCount(); ++r) out << grid->item(r, c)->text().trimmed();
  return out;
}

// Console a saves an output's name and enable flag, a user with a password and a group;
// console b, started before, sees all three once its dialog opens, and the user logs in there.
inline void sharedStoreScenario(TData& a, TData& b) {
  a.NastavVseUzivPrava();
  b.NastavVseUzivPrava();
  TNstForm fa(a);
  fa.open();
  if (!child<QCheckBox>(fa, "Vystup5En")->isChecked()) click(fa, "Vystup5En");
  type(fa, "Vystup5Nzv", QStringLiteral("Hala Ř"));
  click(fa, "OKBtn");
  ASSERT_FALSE(fa.isVisible());

  fa.open();
  click(fa, "NovyUzivatelBtn");
  TNstEditUziv* e = fa.editorUzivatelu();
  ASSERT_TRUE(e->isVisible());
  ASSERT_TRUE(child<QCheckBox>(*e, "HlasitostVystupu5")->isEnabled());
  type(*e, "JmenoE", QStringLiteral("Marta"));
  type(*e, "HesloE", QStringLiteral("Heslo7"));
  click(*e, "HlasitostVystupu5");
  click(*e, "OKBtn");
  ASSERT_FALSE(e->isVisible());
  click(fa, "NovaSkupinaBtn");
  TSkupinyEdit* g = fa.editorSkupin();
  ASSERT_TRUE(g->isVisible());
  const int skupina = g->skupina();
  click(*g, "Vystup5");
  click(*g, "OKBtn");
  ASSERT_FALSE(g->isVisible());
  fa.reject();

  TNstForm fb(b);
  fb.open();
  EXPECT_TRUE(child<QCheckBox>(fb, "Vystup5En")->isChecked());
  EXPECT_EQ(text(fb, "Vystup5Nzv"), QStringLiteral("Hala Ř"));
  EXPECT_TRUE(column(child<QTableWidget>(fb, "UzivateleGrid"), 1).contains(QStringLiteral("Marta")));
  auto* groups = child<QTableWidget>(fb, "SkupinyGrid");
  const qsizetype row = column(groups, 0).indexOf(QString::number(skupina));
  ASSERT_GE(row, 0);
  EXPECT_EQ(column(groups, 1)[row], QStringLiteral("5"));
  fb.reject();

  for (const auto& [heslo, ok] : {std::pair{"Heslo8", false}, std::pair{"heslo7", true}}) {
    TLoginForm login(b, QStringLiteral("Marta"), QString::fromLatin1(heslo));
    login.open();
    if (!ok) click(login, "OKBtn");  // the parameters failed: one typed attempt, empty
    EXPECT_TRUE(waitFor([&] { return !login.isVisible(); }));
    EXPECT_EQ(login.SpatneHeslo(), !ok) << heslo;
  }
  EXPECT_EQ(b.UzivPrava.Jmeno, QStringLiteral("Marta"));
  const std::array<int, 17> none{};
  EXPECT_EQ(b.SkupinyVystupu(none)[5], skupina);
}

}  // namespace orvo::test
