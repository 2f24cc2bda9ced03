// Built-in plan table shown when the backend gives no plan list, and the name
// of the plan marked popular. The ids are those of the backend's plans, so a
// payment started from one of these cards names a real plan. Set for each
// deployment together with the backend's plan catalogue.
export const POPULAR_PLAN_NAME = 'Pro';

const row = (id, name, nameVi, nameZh, cny, usd, vnd, tokens, devices, desc, descZh, descVi, models) => Object.freeze({
  id,
  name,
  name_vi: nameVi,
  name_zh: nameZh,
  price_cny: cny,
  price_usd: usd,
  price_vnd: vnd,
  tokens,
  devices,
  desc,
  desc_zh: descZh,
  desc_vi: descVi,
  models: Object.freeze(models),
  popular: name === POPULAR_PLAN_NAME,
});

export const fallbackPlans = Object.freeze([
  row('free', 'Free', 'Miễn phí', '免费版', 0, 0, 0, 10000, 1,
    'Try the service on one device', '在一台设备上体验服务', 'Dùng thử trên một thiết bị', ['gpt-4o-mini']),
  row('basic', 'Basic', 'Cơ bản', '基础版', 2900, 399, 99000, 100000, 2,
    'Everyday browsing on two devices', '两台设备日常上网', 'Duyệt web hằng ngày trên hai thiết bị', ['gpt-4o-mini']),
  row('standard', 'Standard', 'Tiêu chuẩn', '标准版', 4900, 699, 169000, 300000, 3,
    'Streaming and work for a small household', '适合小家庭的流媒体与办公', 'Xem phim và làm việc cho gia đình nhỏ',
    ['gpt-4o-mini', 'gpt-4o']),
  row('pro', 'Pro', 'Chuyên nghiệp', '专业版', 6900, 999, 249000, 1000000, 5,
    'Fast servers and the strongest models', '高速服务器与最强模型', 'Máy chủ nhanh và mô hình mạnh nhất',
    ['gpt-4o-mini', 'gpt-4o', 'claude-3.5-sonnet']),
  row('family', 'Family', 'Gia đình', '家庭版', 9900, 1399, 349000, 2000000, 8,
    'One plan for the whole family', '全家共享一个套餐', 'Một gói cho cả gia đình',
    ['gpt-4o-mini', 'gpt-4o', 'claude-3.5-sonnet']),
  row('business', 'Business', 'Doanh nghiệp', '商务版', 19900, 2799, 699000, 5000000, 15,
    'Teams with dedicated support', '团队专属支持', 'Nhóm làm việc với hỗ trợ riêng',
    ['gpt-4o-mini', 'gpt-4o', 'claude-3.5-sonnet', 'gemini-1.5-pro']),
  row('enterprise', 'Enterprise', 'Doanh nghiệp lớn', '企业版', 49900, 6999, 1749000, -1, 50,
    'Large teams, unlimited AI credits', '大型团队，AI 额度不限', 'Đội ngũ lớn, không giới hạn AI',
    ['gpt-4o-mini', 'gpt-4o', 'claude-3.5-sonnet', 'gemini-1.5-pro']),
  row('ultimate', 'Ultimate', 'Tối thượng', '旗舰版', 99900, 13999, 3499000, -1, 100,
    'Everything, at the largest scale', '全部功能，最大规模', 'Mọi tính năng, quy mô lớn nhất',
    ['gpt-4o-mini', 'gpt-4o', 'claude-3.5-sonnet', 'gemini-1.5-pro', 'o1']),
]);
