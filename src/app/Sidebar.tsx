// The sidebar: the brand, then one link per screen. On a narrow screen the
// same block becomes a bar across the top whose links scroll sideways.
import { useEffect, useRef, useState } from 'preact/hooks';
import { appText } from './texts.ts';
import { instrumentById } from '../music/index.ts';
import type { AccountSession } from '../online/session.ts';
import { accountSession } from '../online/service.ts';
import { useAccount } from './account.ts';
import { useLearnerStore } from './learner.ts';
import { currentNavRoute, isComingSoon, navItemsFor, unavailableFor } from './nav.ts';
import { accountState } from '../online/accounts.ts';
import { accountRouteFrom, formatHash, type Route } from './route.ts';
import './Sidebar.css';

export interface SidebarProps {
  route: Route;
  navigate: (route: Route) => void;
  account?: AccountSession;
}

export function Sidebar({ route, navigate, account = accountSession }: SidebarProps) {
  const settings = useLearnerStore().settings;
  // The support flags are the chosen instrument's own, not adjusted by calibration.
  const instrument = instrumentById(settings.instrumentId);
  const { token, teacher } = useAccount(account);
  const signedOut = accountState(token, Date.now()) === 'signedOut';
  const current = currentNavRoute(route);
  const navRef = useRef<HTMLElement>(null);

  // On a narrow screen the links scroll sideways: keep the current one in sight.
  useEffect(() => {
    navRef.current?.querySelector('[aria-current="page"]')?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [current]);

  return (
    <nav ref={navRef} class="sidebar" aria-label={appText('nav.label')}>
      <div class="sidebar__brand">
        <BrandMark />
        <div class="sidebar__brand-text">
          <span class="sidebar__name">{appText('brand.name')}</span>
          <span class="sidebar__tagline">{appText('brand.tagline')}</span>
        </div>
      </div>
      <ul class="sidebar__items">
        {navItemsFor(teacher).map((item) => {
          const isCurrent = item.route === current;
          // A screen still to come wears the same dot, with its own reason.
          const unavailable = unavailableFor(item, instrument)
            ? appText('nav.unavailable')
            : isComingSoon(item.route)
              ? appText('nav.comingSoon')
              : null;
          return (
            <li key={item.route}>
              <a
                class={`sidebar__item${isCurrent ? ' sidebar__item--current' : ''}`}
                href={formatHash({ name: item.route })}
                aria-current={isCurrent ? 'page' : undefined}
                data-route={item.route}
                onClick={(event) => {
                  event.preventDefault();
                  navigate({ name: item.route });
                }}
              >
                <span>{appText(`nav.${item.route}`)}</span>
                {unavailable && <span class="sidebar__dot" role="img" aria-label={unavailable} title={unavailable} />}
              </a>
            </li>
          );
        })}
      </ul>
      {signedOut && route.name !== 'account' && (
        <div class="sidebar__account">
          <button type="button" class="btn btn--primary sidebar__sign-in" onClick={() => navigate(accountRouteFrom(route))}>
            {appText('online.entry')}
          </button>
        </div>
      )}
    </nav>
  );
}

/** The brand picture, or a drawn mark when the picture cannot be loaded. */
function BrandMark() {
  const [failed, setFailed] = useState(false);
  if (failed) {
    return (
      <svg class="sidebar__mark" viewBox="0 0 48 48" aria-hidden="true">
        <circle cx="24" cy="24" r="22" fill="var(--surface-2)" stroke="var(--accent)" stroke-width="2" />
        <path d="M15 14 v20 h18" fill="none" stroke="var(--accent-2)" stroke-width="4" stroke-linecap="round" stroke-linejoin="round" />
        <circle cx="31" cy="19" r="4" fill="var(--accent)" />
      </svg>
    );
  }
  return <img class="sidebar__mark" src="/ludra.png" alt="" width={48} height={48} onError={() => setFailed(true)} />;
}
