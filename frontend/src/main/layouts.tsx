// The two layouts of the main window: a centred hero card, and the sidebar with the user's path beside
// the step's content.
import type { ReactNode } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { useAssistant } from "./assistant-context";
import { Icon } from "../controls/Icon";
import { pathOf, stepStatus } from "./navigation";
import { StartFailureLine } from "./start-failure";
import { stepCounter, stepInfo, type StepNumber } from "./steps";

interface LayoutProps {
  step: StepNumber;
  children: ReactNode;
}

export function HeroLayout({ step, children }: LayoutProps) {
  const frame = step === 1 ? "welcome" : "default";
  return (
    <div className="hero" data-layout="hero" data-frame={frame}>
      <div className="hero-band" />
      <main className="hero-card scroll-panel">{children}</main>
    </div>
  );
}

function Sidebar() {
  const { t } = useI18n();
  const { navigation } = useAssistant();
  return (
    <nav className="sidebar" aria-label={t("onboarding.sidebar.setupAssistant")}>
      <div className="sidebar-brand">
        <img className="sidebar-mark" src="/kestro-app-icon.svg" alt="" width={32} height={32} />
        <div className="sidebar-brand-text">
          <span className="sidebar-name">Kestro</span>
          <span className="sidebar-caption">{t("onboarding.sidebar.setupAssistant")}</span>
        </div>
      </div>
      <ol className="sidebar-steps scroll-panel">
        {pathOf(navigation).map((step) => {
          const info = stepInfo(step);
          const status = stepStatus(navigation, step);
          return (
            <li key={step} className="sidebar-step" data-status={status} aria-current={status === "active" ? "step" : undefined}>
              <span className="sidebar-step-icon">
                <Icon name={info.icon} size={18} />
              </span>
              <span className="sidebar-step-title">{t(info.title)}</span>
              {status === "done" && (
                <span className="sidebar-step-check">
                  <Icon name="check" size={16} />
                </span>
              )}
            </li>
          );
        })}
      </ol>
    </nav>
  );
}

export function SidebarLayout({ step, children }: LayoutProps) {
  const { t } = useI18n();
  return (
    <div className="sidebar-layout" data-layout="sidebar">
      <Sidebar />
      <main className="step-panel">
        <p className="step-counter">{t("onboarding.stepCounter", stepCounter(step))}</p>
        <StartFailureLine className="step-alert" />
        {children}
      </main>
    </div>
  );
}
