// The routes of the one page; each window opens on its own route, and a view's code is loaded only
// when its route is first visited.
import { createRouter, createWebHistory, type RouteRecordRaw } from 'vue-router'
import { appBasePath } from './host'

export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'Home', component: () => import('./views/Home.vue'), meta: { window: 'main' } },
  { path: '/image-viewer', name: 'ImageViewer', component: () => import('./views/ImageViewer.vue'), meta: { window: 'imageviewer' } },
  { path: '/image-editor', name: 'ImageEditor', component: () => import('./views/ImageEditor.vue'), meta: { window: 'imageeditor' } },
  { path: '/montage', name: 'Montage', component: () => import('./views/Montage.vue'), meta: { window: 'montage' } },
  { path: '/settings', name: 'Settings', component: () => import('./views/Settings.vue'), meta: { window: 'settings' } },
  // The app origin answers every unknown path with the page, so anything else goes home.
  { path: '/:rest(.*)*', redirect: '/' },
]

export const createAppRouter = () => createRouter({ history: createWebHistory(appBasePath()), routes })
