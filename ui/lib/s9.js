// S9 interpolation spline: the curve behind association lines.
//
// Given the points of a line (start, knots, end) it finds a smooth curve
// through every point with curvature continuous at the inner points and
// samples it for drawing. Each segment is arc-length parameterised; its turn
// rate is a blend of two linear ramps plus a corner term near each end, and
// the tangent angles at the knots are found numerically so that the two
// one-sided curvatures agree.
//
// Classic page script without dependencies; it defines the page global
// S9Spline and also runs unchanged when its text is inlined into an
// exported page.
//
// Frames: input points and samples are screen coordinates (y down). Every
// angle inside is in a mathematical frame (y up): the angle of (dx, dy) is
// atan2(-dy, dx). A segment's shape lives on the unit chord (0,0)-(1,0).
var S9Spline = (function () {
  "use strict";

  // Local names for the built-ins of the inner loops: looking them up on the
  // global is slow where the global is a sandbox (a vm context, for one).
  const { abs, atan, atan2, ceil, cos, hypot, max, min, pow, round, sin, sinh, sqrt, tanh } = Math;
  const { isFinite, isNaN } = Number;
  const NOT_A_NUMBER = Number.NaN;
  const INFINITY = Number.POSITIVE_INFINITY;
  const PI = Math.PI;

  // ------------------------------------------------------------------------
  // Constants (angles in radians)

  const ROUNDING_LAMBDA = 0.5;            // corner rounding phi = lambda / (lambda + 0.5)
  const DEFAULT_ETA = 1.5;                // rounding factor eta without a corner boost
  const SMALLEST_WEIGHT = 1e-8;           // end weights are clamped to [this, 1]
  // The fine grid solves segments, the coarse one scans for their roots.
  // Eight nodes on a quarter of a segment integrate its smooth part to
  // rounding (the corners have their graded panels): finer grids give the
  // same shapes to 1e-14 and cost twice or four times as much.
  const FINE_BASE_PANELS = 4;
  const COARSE_BASE_PANELS = 4;
  const FINE_PANEL_NODES = 8;             // Gauss-Legendre nodes per panel
  const COARSE_PANEL_NODES = 8;
  const MAX_GRADED_EDGES_PER_END = 30;
  const MAX_GRID_EDGES = 69;
  const SCAN_SAMPLES = 1440;              // shares tried per turn when scanning
  const SCAN_REACH = 6 * PI;              // scan covers turn/2 +- this
  const ROOT_TOLERANCE = 1e-12;           // on the end point's y
  const REFINEMENT_STEPS = 64;
  const SAME_TURN_TOLERANCE = 1e-9;
  const SMALLEST_CHORD = 1e-9;            // end point distance of a usable curve
  const NEAR_SOLVE_STEPS = 12;            // continuation from a cached shape
  const NEAR_SOLVE_REACH = 2.0;
  const NEAR_SOLVE_MAX_ANGLE_CHANGE = 0.5;
  const PREDICTED_ROOT_ANGLE_LIMIT = 2.1;
  const PREDICTED_ROOT_REACH = 3.0;
  const PREDICTED_ROOT_STEPS = 16;
  const POLE_AXIS_K = 0.3;
  const ALIGNMENT_T = 0.9;
  const WEIGHT_EXPONENT = 2.8;
  const WEIGHT_FLOOR = 1.7e-10;
  const SIGN_PROBE_STEP = 1e-4;           // at most a quarter of the range
  const KNOT_ANGLE_TOLERANCE = 1e-13;
  const ROOT_ITERATIONS = 64;             // bracket search and Illinois steps
  const FIRST_BRACKET_STEP = 1e-3;
  const SMALLEST_BRACKET_STEP = 1e-9;
  const BRACKET_GROWTH = 4;
  const BISECTION_STEPS = 32;
  const SWEEP_STOP = 1e-5;                // largest knot angle change that ends the sweeps
  const OSCILLATION_DAMPING = 0.7;
  const CENTRING_PASSES = 3;
  const PIN_RANGE_WIDTH = 1e-2;
  const UNPIN_RANGE_WIDTH = 2e-2;
  const MAX_SWEEPS = 80;
  const MIN_SEGMENT_SAMPLES = 64;
  const MAX_SEGMENT_SAMPLES = 4096;
  const SAMPLES_PER_TURN = 32;
  const STRAIGHT_SEGMENT_POINTS = 9;
  const SAMPLE_PANEL_NODES = 16;          // near a corner
  const LIGHT_PANEL_NODES = 3;            // elsewhere (see sampleShape)
  const CORNER_PANELS = 8;
  const DUPLICATE_POINT_DISTANCE = 1e-12;
  // How far a node's tangent angle may lie from its anchor to be found by
  // rotating the anchor (see "Unit tangents at the grid nodes").
  const TANGENT_SERIES_REACH = 1 / 32;

  const TWO_PI = 2 * PI;
  const HALF_PI = PI / 2;
  const TANH_T = tanh(ALIGNMENT_T);
  const POLE_AXIS_GAIN = (1 + POLE_AXIS_K) / (2 * POLE_AXIS_K);
  const SQRT5 = sqrt(5);

  // ------------------------------------------------------------------------
  // Small helpers

  // Round half to even, as the IEEE remainder does.
  function roundHalfEven(v) {
    const r = round(v);
    return (r - v === 0.5 && r % 2 !== 0) ? r - 1 : r;
  }

  // An angle reduced into [-pi, pi] (IEEE remainder by 2 pi).
  function reduceAngle(angle) {
    return angle - TWO_PI * roundHalfEven(angle / TWO_PI);
  }

  // -1 for negative values (negative zero included), +1 otherwise.
  function signOf(v) {
    return (v < 0 || (v === 0 && 1 / v < 0)) ? -1 : 1;
  }

  // Legendre polynomial P_n(x) and its derivative, by the three-term recurrence.
  const LEGENDRE = { value: 0, derivative: 0 };
  function legendre(n, x) {
    let p0 = 1, p1 = x;
    for (let k = 2; k <= n; k++) {
      const p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
      p0 = p1; p1 = p2;
    }
    LEGENDRE.value = p1;
    LEGENDRE.derivative = n * (x * p1 - p0) / (x * x - 1);
    return LEGENDRE;
  }

  // Gauss-Legendre rule of n nodes mapped onto [0, 1] (nodes ascending):
  // the roots of P_n by Newton from the usual cosine guesses.
  function gaussLegendreRule(n) {
    const nodes = new Float64Array(n);
    const weights = new Float64Array(n);
    for (let i = 0; i < n; i++) {
      let x = cos(PI * (i + 0.75) / (n + 0.5));
      for (let iter = 0; iter < 100; iter++) {
        const p = legendre(n, x);
        const dx = p.value / p.derivative;
        x -= dx;
        if (abs(dx) < 1e-16) break;
      }
      const derivative = legendre(n, x).derivative;
      nodes[i] = (1 - x) / 2;
      weights[i] = 1 / ((1 - x * x) * derivative * derivative);   // 2 / (...) halved onto [0, 1]
    }
    return { nodes: nodes, weights: weights };
  }

  const FINE_RULE = gaussLegendreRule(FINE_PANEL_NODES);
  const COARSE_RULE = gaussLegendreRule(COARSE_PANEL_NODES);
  const SAMPLE_RULE = SAMPLE_PANEL_NODES === FINE_PANEL_NODES ? FINE_RULE : gaussLegendreRule(SAMPLE_PANEL_NODES);
  const LIGHT_RULE = gaussLegendreRule(LIGHT_PANEL_NODES);

  // ------------------------------------------------------------------------
  // Corner term
  //
  // A corner of strength lambda concentrates a turn of exactly lambda near
  // one end of a segment. With x = lambda * r (r: distance from that end in
  // normalised arc length) its rate is c(r) = Q * (p(x) + phi * q(x)),
  // p(x) = (1 + x)^-1.5, q(x) = eta * x * (1 + x)^-3.

  // Corner rounding phi: how much of the bulge term q joins the corner.
  function cornerRounding(lambda) {
    return lambda / (lambda + ROUNDING_LAMBDA);
  }

  // Mean of p + phi * q over scaled distances [x1, x2], in closed form,
  // from u = 1/sqrt(1 + x) at both ends and bulge = eta * phi / 2.
  function cornerMeanOf(x1, u1, x2, u2, bulge) {
    const u1s = u1 * u1, u2s = u2 * u2;
    return u1s * u2s * (2 / (u1 + u2) + bulge * (x1 * u1s + x2 * u2s));
  }

  // Mean of p + phi * q over scaled distances [x1, x2].
  function cornerMean(x1, x2, eta, rounding) {
    return cornerMeanOf(x1, 1 / sqrt(1 + x1), x2, 1 / sqrt(1 + x2), eta * rounding / 2);
  }

  // Scale Q that makes the corner turn by exactly lambda over the curve.
  function cornerScale(lambda, eta) {
    return lambda / cornerMean(0, lambda, eta, cornerRounding(lambda));
  }

  // Corner rate c(r) at distance r from its end.
  function cornerRate(r, lambda, eta, rounding, scale) {
    if (lambda === 0) return 0;
    const x = lambda * r;
    const y = 1 + x;
    const p = 1 / (y * sqrt(y));
    const q = eta * x / (y * y * y);
    return scale * (p + rounding * q);
  }

  // Turn of the corner from its end over a distance d: Q d mean(0, lambda d).
  // With x = lambda d and s = sqrt(1 + x) the mean is
  // 2 / (s (s + 1)) + bulge x / (1 + x)^2, taken here over one denominator
  // (one division: this runs for every grid node). bulge = eta phi / 2.
  function cornerTurnFromEnd(d, lambda, scale, bulge) {
    const x = lambda * d, y = 1 + x, s = sqrt(y);
    const ss = s * (s + 1), yy = y * y;
    return scale * d * (2 * yy + bulge * x * ss) / (ss * yy);
  }

  // Turn of the corner over a width w that ends at the far end (r = 1):
  // Q w mean((1 - w) lambda, lambda). With x = (1 - w) lambda,
  // s = sqrt(1 + x), U = 1/sqrt(1 + lambda) (farU) and F = U^2 the mean is
  // F (2 s / (1 + s U) + bulge (x / (1 + x) + lambda F)) / (1 + x), again
  // over one denominator.
  function cornerTurnToFarEnd(w, lambda, scale, bulge, farU) {
    const x = (1 - w) * lambda, y = 1 + x, s = sqrt(y);
    const far = farU * farU, d = 1 + s * farU;
    return scale * w * far * (2 * s * y + bulge * (x + lambda * far * y) * d) / (y * y * d);
  }

  // ------------------------------------------------------------------------
  // Segment curve
  //
  // Basis turn rates g0(t) = (1 - t) + c0(t) and g1(t) = t + c1(1 - t);
  // turn rate f = L0 g0 + L1 g1; tangent angle startAngle + L0 G0 + L1 G1.
  // A start share s of the net turn gives L0 = s / J0, L1 = (turn - s) / J1.

  // One segment's shape on the unit chord.
  function SegmentShape() {
    this.startAngle = 0;   // tangent heading at t = 0, relative to the chord
    this.endAngle = 0;     // tangent heading at t = 1, relative to the chord
    this.startLambda = 0;  // corner strength lambda0 at the start
    this.endLambda = 0;    // corner strength lambda1 at the end
    this.startEta = DEFAULT_ETA;
    this.endEta = DEFAULT_ETA;
    this.turn = 0;         // net tangent turn over the curve
    this.startLine = 0;    // L0
    this.endLine = 0;      // L1
    this.length = 0;       // curve length for a unit chord; 0 = not solved
  }

  SegmentShape.prototype.copyFrom = function (other) {
    this.startAngle = other.startAngle;
    this.endAngle = other.endAngle;
    this.startLambda = other.startLambda;
    this.endLambda = other.endLambda;
    this.startEta = other.startEta;
    this.endEta = other.endEta;
    this.turn = other.turn;
    this.startLine = other.startLine;
    this.endLine = other.endLine;
    this.length = other.length;
  };

  // Whole-curve turn of a basis rate: J = 1/2 + lambda.
  function wholeTurn(lambda) {
    return 0.5 + lambda;
  }

  // g0(t): start basis rate.
  function startBasisRate(t, lambda0, eta0, rounding0, scale0) {
    return (1 - t) + cornerRate(t, lambda0, eta0, rounding0, scale0);
  }

  // g1(t): end basis rate.
  function endBasisRate(t, lambda1, eta1, rounding1, scale1) {
    return t + cornerRate(1 - t, lambda1, eta1, rounding1, scale1);
  }

  // G0(t) = integral of g0 from 0 to t (bulge0 = eta0 phi0 / 2).
  function startBasisTurn(t, lambda0, scale0, bulge0) {
    return t - t * t / 2 + cornerTurnFromEnd(t, lambda0, scale0, bulge0);
  }

  // G1(t) = integral of g1 from 0 to t (farU1 = 1/sqrt(1 + lambda1)).
  function endBasisTurn(t, lambda1, scale1, bulge1, farU1) {
    return t * t / 2 + cornerTurnToFarEnd(t, lambda1, scale1, bulge1, farU1);
  }

  // Sets L0, L1 of a shape from a start share and a net turn.
  function setShapeLines(shape, share, turn) {
    shape.turn = turn;
    shape.startLine = share / wholeTurn(shape.startLambda);
    shape.endLine = (turn - share) / wholeTurn(shape.endLambda);
  }

  // Turn rate f(t) of a solved shape.
  function shapeTurnRate(shape, t, scale0, rounding0, scale1, rounding1) {
    return shape.startLine * startBasisRate(t, shape.startLambda, shape.startEta, rounding0, scale0) +
      shape.endLine * endBasisRate(t, shape.endLambda, shape.endEta, rounding1, scale1);
  }

  // Curvature f(t) / length of a shape solved from params, at t = 0 or
  // t = 1 (unit chord); the corner scales and roundings come from params.
  function shapeEndCurvature(shape, params, t) {
    const f = shapeTurnRate(shape, t,
      params.startScale, params.startRounding, params.endScale, params.endRounding);
    return f / shape.length;
  }

  // ------------------------------------------------------------------------
  // Segment parameters from the end angles
  //
  // alpha: start tangent relative to the chord; beta: chord minus end tangent.

  // Pole axis P(beta): where the start tangent best aligns for an end angle beta.
  function poleAxis(beta) {
    const b2 = 2 * beta;
    return sinh(POLE_AXIS_GAIN * atan(POLE_AXIS_K * sin(b2) / (1 + POLE_AXIS_K * cos(b2)))) / 2;
  }

  // Pole axes of a segment's two end angles, remembered per segment: while
  // one knot is solved the angle at its other neighbour stays the same, so
  // one of the two (and both in the knot's rotation range) repeat exactly.
  // Zero is never remembered (it would stand for both signs of zero).
  function SegmentPoles() {
    this.alpha = 0;        // last alpha and P(alpha)
    this.alphaPole = 0;
    this.beta = 0;         // last beta and P(beta)
    this.betaPole = 0;
  }

  function poleOfAlpha(poles, alpha) {
    if (alpha !== poles.alpha || alpha === 0) {
      poles.alpha = alpha;
      poles.alphaPole = poleAxis(alpha);
    }
    return poles.alphaPole;
  }

  function poleOfBeta(poles, beta) {
    if (beta !== poles.beta || beta === 0) {
      poles.beta = beta;
      poles.betaPole = poleAxis(beta);
    }
    return poles.betaPole;
  }

  // Alignment A(alpha, beta) = tanh(T cos(alpha - P(beta))) / tanh(T) in
  // [-1, 1], from the pole axis P(beta): 1 when alpha sits on the axis.
  function alignment(alpha, poleOfOther) {
    return tanh(ALIGNMENT_T * cos(alpha - poleOfOther)) / TANH_T;
  }

  // Rounding factor eta of a (positive) end weight.
  function weightEta(w) {
    const s = sin(PI * SQRT5 * w / sqrt(1 + 4 * w * w));
    return s * s + DEFAULT_ETA;
  }

  // Corner strength lambda of an end weight (weight 1: no corner).
  function weightLambda(w) {
    const m = min(max(abs(w), SMALLEST_WEIGHT), 1);
    return (1 - m) / m;
  }

  // Everything a segment solve needs, derived from its end angles.
  function SegmentParameters() {
    this.startAngle = 0;     // start heading (alpha, flipped by pi for a negative weight)
    this.endAngle = 0;       // end heading (-beta, likewise)
    this.startLambda = 0;
    this.endLambda = 0;
    this.startEta = DEFAULT_ETA;
    this.endEta = DEFAULT_ETA;
    this.startRounding = 0;  // corner rounding phi of each end
    this.endRounding = 0;
    this.startScale = 0;     // corner scale Q of each end
    this.endScale = 0;
    this.startBulge = 0;     // eta phi / 2 of each end
    this.endBulge = 0;
    this.endFarU = 1;        // 1/sqrt(1 + lambda1)
    this.startWhole = 0.5;   // J0, J1
    this.endWhole = 0.5;
    this.rawTurn = 0;        // endAngle - startAngle
    this.principalTurn = 0;  // the same reduced into [-pi, pi]
  }

  function computeSegmentParameters(alpha, beta, poles, out) {
    const startAlignment = alignment(alpha, poleOfBeta(poles, beta));
    const endAlignment = alignment(beta, poleOfAlpha(poles, alpha));
    const rawStart = max(pow(abs(startAlignment), WEIGHT_EXPONENT), WEIGHT_FLOOR);
    const rawEnd = max(pow(abs(endAlignment), WEIGHT_EXPONENT), WEIGHT_FLOOR);
    // m is 1 for two flat ends and near 2 when one end is a corner.
    const m = 2 - rawStart * rawEnd;
    const startWeightSize = rawStart / m;
    const endWeightSize = rawEnd / m;
    out.startEta = weightEta(startWeightSize);
    out.endEta = weightEta(endWeightSize);
    // A negative alignment makes the weight negative: the curve leaves
    // against the knot's direction, so its heading turns by pi.
    const startWeight = startAlignment < 0 ? -startWeightSize : startWeightSize;
    const endWeight = endAlignment < 0 ? -endWeightSize : endWeightSize;
    out.startAngle = reduceAngle(alpha + (startWeight < 0 ? PI : 0));
    out.endAngle = reduceAngle(-beta + (endWeight < 0 ? PI : 0));
    out.startLambda = weightLambda(startWeight);
    out.endLambda = weightLambda(endWeight);
    out.startRounding = cornerRounding(out.startLambda);
    out.endRounding = cornerRounding(out.endLambda);
    out.startScale = cornerScale(out.startLambda, out.startEta);
    out.endScale = cornerScale(out.endLambda, out.endEta);
    out.startBulge = out.startEta * out.startRounding / 2;
    out.endBulge = out.endEta * out.endRounding / 2;
    out.endFarU = 1 / sqrt(1 + out.endLambda);
    out.startWhole = wholeTurn(out.startLambda);
    out.endWhole = wholeTurn(out.endLambda);
    out.rawTurn = out.endAngle - out.startAngle;
    out.principalTurn = reduceAngle(out.rawTurn);
    return out;
  }

  // Copies the corner parameters into a shape (turn and lines set later).
  function startShapeFrom(params, shape) {
    shape.startAngle = params.startAngle;
    shape.endAngle = params.endAngle;
    shape.startLambda = params.startLambda;
    shape.endLambda = params.endLambda;
    shape.startEta = params.startEta;
    shape.endEta = params.endEta;
  }

  // ------------------------------------------------------------------------
  // Quadrature grid
  //
  // Gauss-Legendre panels on [0, 1]: the base panels plus edges graded
  // towards each corner so that a sharp corner is integrated accurately.

  function QuadratureGrid(basePanels, rule) {
    const capacity = (MAX_GRID_EDGES - 1) * rule.nodes.length;
    this.basePanels = basePanels;
    this.rule = rule;
    this.edges = new Float64Array(MAX_GRID_EDGES);
    this.size = 0;                                   // nodes in use
    this.position = new Float64Array(capacity);      // t of each node
    this.weight = new Float64Array(capacity);        // panel width * rule weight
    this.startTurn = new Float64Array(capacity);     // G0
    this.endTurn = new Float64Array(capacity);       // G1
    this.shareRate = new Float64Array(capacity);     // d(phi)/ds = G0/J0 - G1/J1
    this.startRate = new Float64Array(capacity);     // g0 (fine grid, for offering roots)
    this.endRate = new Float64Array(capacity);       // g1 (likewise)
  }

  const FINE_GRID = new QuadratureGrid(FINE_BASE_PANELS, FINE_RULE);
  const COARSE_GRID = new QuadratureGrid(COARSE_BASE_PANELS, COARSE_RULE);

  // Panel edges: base edges plus graded ones at 0.125/lambda, 0.25/lambda, ...
  // from each corner end; sorted. Returns the edge count.
  function collectGridEdges(edges, basePanels, lambda0, lambda1) {
    let count = 0;
    for (let k = 0; k <= basePanels; k++) edges[count++] = k / basePanels;
    if (lambda0 > 0) {
      let made = 0;
      for (let d = 0.125 / lambda0; d < 0.5 && made < MAX_GRADED_EDGES_PER_END && count < MAX_GRID_EDGES; d *= 2) {
        edges[count++] = d;
        made++;
      }
    }
    if (lambda1 > 0) {
      let made = 0;
      for (let d = 0.125 / lambda1; d < 0.5 && made < MAX_GRADED_EDGES_PER_END && count < MAX_GRID_EDGES; d *= 2) {
        edges[count++] = 1 - d;
        made++;
      }
    }
    // Insertion sort: at most 69 values, no allocation.
    for (let i = 1; i < count; i++) {
      const v = edges[i];
      let k = i - 1;
      while (k >= 0 && edges[k] > v) { edges[k + 1] = edges[k]; k--; }
      edges[k + 1] = v;
    }
    return count;
  }

  // Fills a grid for the corners of params (without g0 and g1).
  function buildGrid(grid, params) {
    const lambda0 = params.startLambda, scale0 = params.startScale, bulge0 = params.startBulge;
    const lambda1 = params.endLambda, scale1 = params.endScale, bulge1 = params.endBulge;
    const farU1 = params.endFarU;
    // Multiplying by 1/J instead of dividing by J: divisions dominate this loop.
    const perWhole0 = 1 / params.startWhole, perWhole1 = 1 / params.endWhole;
    const nodes = grid.rule.nodes, ruleWeights = grid.rule.weights, perPanel = nodes.length;
    const edges = grid.edges;
    const edgeCount = collectGridEdges(edges, grid.basePanels, lambda0, lambda1);
    const position = grid.position, weight = grid.weight;
    const startTurn = grid.startTurn, endTurn = grid.endTurn, shareRate = grid.shareRate;
    let size = 0;
    for (let e = 0; e + 1 < edgeCount; e++) {
      const left = edges[e];
      const width = edges[e + 1] - left;
      if (!(width > 0)) continue;
      for (let k = 0; k < perPanel; k++) {
        const t = left + width * nodes[k];
        const turn0 = startBasisTurn(t, lambda0, scale0, bulge0);
        const turn1 = endBasisTurn(t, lambda1, scale1, bulge1, farU1);
        position[size] = t;
        weight[size] = width * ruleWeights[k];
        startTurn[size] = turn0;
        endTurn[size] = turn1;
        shareRate[size] = turn0 * perWhole0 - turn1 * perWhole1;
        size++;
      }
    }
    grid.size = size;
    return grid;
  }

  // Adds g0 and g1 to a built fine grid: only the scan's offered roots need
  // them (for their total turning).
  function addBasisRates(grid, params) {
    const lambda0 = params.startLambda, eta0 = params.startEta;
    const rounding0 = params.startRounding, scale0 = params.startScale;
    const lambda1 = params.endLambda, eta1 = params.endEta;
    const rounding1 = params.endRounding, scale1 = params.endScale;
    const position = grid.position, startRate = grid.startRate, endRate = grid.endRate;
    for (let i = 0, n = grid.size; i < n; i++) {
      const t = position[i];
      startRate[i] = startBasisRate(t, lambda0, eta0, rounding0, scale0);
      endRate[i] = endBasisRate(t, lambda1, eta1, rounding1, scale1);
    }
  }

  // ------------------------------------------------------------------------
  // Unit tangents at the grid nodes
  //
  // From one solve of a segment to the next, and from one Newton step to the
  // next, the tangent angle at a grid node moves very little. Each node keeps
  // an anchor: an angle with its cosine and sine from Math.cos and Math.sin.
  // The direction at a nearby angle is the anchor rotated by the difference
  // d, with cos d and sin d from their series to d^6 and d^7 (|d| <= 1/32:
  // the first omitted term is below 2.3e-17, under the rounding of a double
  // near 1): a dozen multiplications instead of two library calls.
  // A farther angle is evaluated directly and becomes the node's anchor.
  // Anchors are only ever set from direct evaluations, so rounding errors do
  // not build up, and an anchor from another curve costs time, never accuracy.

  function TangentAnchors(capacity) {
    this.angle = new Float64Array(capacity).fill(NOT_A_NUMBER);   // NaN: none yet
    this.cos = new Float64Array(capacity);
    this.sin = new Float64Array(capacity);
  }

  const FINE_CAPACITY = (MAX_GRID_EDGES - 1) * FINE_PANEL_NODES;
  const COARSE_ANCHORS = new TangentAnchors((MAX_GRID_EDGES - 1) * COARSE_PANEL_NODES);

  // Reciprocal factorials of the cosine and sine series.
  const F2 = 1 / 2, F3 = 1 / 6, F4 = 1 / 24, F5 = 1 / 120, F6 = 1 / 720, F7 = 1 / 5040;

  // cos d and sin d of a small angle, from d and d2 = d * d.
  function smallAngleCos(d2) {
    return 1 - d2 * (F2 - d2 * (F4 - d2 * F6));
  }

  function smallAngleSin(d, d2) {
    return d * (1 - d2 * (F3 - d2 * (F5 - d2 * F7)));
  }

  // The unit vector (c, s) rotated by a small angle d: its cosine and its
  // sine. The loops call both with the same arguments; once the two are
  // inlined, the optimising compiler computes the shared series only once.
  function rotatedCos(c, s, d) {
    const d2 = d * d;
    return c * smallAngleCos(d2) - s * smallAngleSin(d, d2);
  }

  function rotatedSin(c, s, d) {
    const d2 = d * d;
    return s * smallAngleCos(d2) + c * smallAngleSin(d, d2);
  }

  // ------------------------------------------------------------------------
  // End point of a trial share
  //
  // The end point (X, Y) of a curve of unit length with the lines set from
  // share s, and the slope dY/ds = sum w cos(phi) rate that Newton steps on
  // Y need (dX/ds is never used, so it is not summed).

  const END_POINT = { x: 0, y: 0, dyds: 0 };

  function measureEndPoint(grid, anchors, params, share, turn) {
    const startLine = share / params.startWhole;
    const endLine = (turn - share) / params.endWhole;
    const startAngle = params.startAngle;
    const weight = grid.weight, startTurn = grid.startTurn, endTurn = grid.endTurn;
    const rate = grid.shareRate;
    const anchorAngle = anchors.angle, anchorCos = anchors.cos, anchorSin = anchors.sin;
    let x = 0, y = 0, dyds = 0;
    for (let i = 0, n = grid.size; i < n; i++) {
      const phi = startAngle + startLine * startTurn[i] + endLine * endTurn[i];
      // Unit tangent (c, s): the node's anchor rotated by d, or a new anchor.
      let c, s;
      const d = phi - anchorAngle[i];
      if (abs(d) <= TANGENT_SERIES_REACH) {
        const ac = anchorCos[i], as = anchorSin[i];
        c = rotatedCos(ac, as, d);
        s = rotatedSin(ac, as, d);
      } else {
        c = cos(phi); s = sin(phi);
        anchorAngle[i] = phi; anchorCos[i] = c; anchorSin[i] = s;
      }
      const wc = weight[i] * c;
      x += wc;
      y += weight[i] * s;
      dyds += wc * rate[i];
    }
    END_POINT.x = x;
    END_POINT.y = y;
    END_POINT.dyds = dyds;
    return END_POINT;
  }

  // Builds a grid for params (as buildGrid) and measures the end point of
  // one share on it (as measureEndPoint) in the same pass over the nodes: a
  // continuation needs both at once, and one pass over the nodes costs much
  // less than two.
  function buildGridAndMeasure(grid, anchors, params, share, turn) {
    const lambda0 = params.startLambda, scale0 = params.startScale, bulge0 = params.startBulge;
    const lambda1 = params.endLambda, scale1 = params.endScale, bulge1 = params.endBulge;
    const farU1 = params.endFarU;
    const perWhole0 = 1 / params.startWhole, perWhole1 = 1 / params.endWhole;
    const nodes = grid.rule.nodes, ruleWeights = grid.rule.weights, perPanel = nodes.length;
    const edges = grid.edges;
    const edgeCount = collectGridEdges(edges, grid.basePanels, lambda0, lambda1);
    const position = grid.position, weight = grid.weight;
    const startTurn = grid.startTurn, endTurn = grid.endTurn, shareRate = grid.shareRate;
    const startLine = share / params.startWhole;
    const endLine = (turn - share) / params.endWhole;
    const startAngle = params.startAngle;
    const anchorAngle = anchors.angle, anchorCos = anchors.cos, anchorSin = anchors.sin;
    let x = 0, y = 0, dyds = 0;
    let size = 0;
    for (let e = 0; e + 1 < edgeCount; e++) {
      const left = edges[e];
      const width = edges[e + 1] - left;
      if (!(width > 0)) continue;
      for (let k = 0; k < perPanel; k++) {
        // The node, as in buildGrid.
        const t = left + width * nodes[k];
        const turn0 = startBasisTurn(t, lambda0, scale0, bulge0);
        const turn1 = endBasisTurn(t, lambda1, scale1, bulge1, farU1);
        const w = width * ruleWeights[k];
        const rate = turn0 * perWhole0 - turn1 * perWhole1;
        position[size] = t;
        weight[size] = w;
        startTurn[size] = turn0;
        endTurn[size] = turn1;
        shareRate[size] = rate;
        // Its unit tangent, as in measureEndPoint.
        const phi = startAngle + startLine * turn0 + endLine * turn1;
        let c, s;
        const d = phi - anchorAngle[size];
        if (abs(d) <= TANGENT_SERIES_REACH) {
          const ac = anchorCos[size], as = anchorSin[size];
          c = rotatedCos(ac, as, d);
          s = rotatedSin(ac, as, d);
        } else {
          c = cos(phi); s = sin(phi);
          anchorAngle[size] = phi; anchorCos[size] = c; anchorSin[size] = s;
        }
        const wc = w * c;
        x += wc;
        y += w * s;
        dyds += wc * rate;
        size++;
      }
    }
    grid.size = size;
    END_POINT.x = x;
    END_POINT.y = y;
    END_POINT.dyds = dyds;
    return END_POINT;
  }

  // Total turning, the integral of |f|, on the fine grid.
  function totalTurning(grid, params, share, turn) {
    const startLine = share / params.startWhole;
    const endLine = (turn - share) / params.endWhole;
    const weight = grid.weight, startRate = grid.startRate, endRate = grid.endRate;
    let sum = 0;
    for (let i = 0, n = grid.size; i < n; i++) {
      sum += weight[i] * abs(startLine * startRate[i] + endLine * endRate[i]);
    }
    return sum;
  }

  // ------------------------------------------------------------------------
  // Solving one segment

  // Result of the share searches (share, the turn it was found with, end point).
  const FOUND = { share: 0, turn: 0, x: 0, y: 0, turning: INFINITY, any: false };

  function finishShape(params, share, turn, x, y, shape) {
    const distance = hypot(x, y);
    if (!(distance > SMALLEST_CHORD)) return false;
    startShapeFrom(params, shape);
    setShapeLines(shape, share, turn);
    shape.length = 1 / distance;
    return true;
  }

  // Share at which the mean tangent lies along the chord.
  function predictedShare(grid, params, turn) {
    let meanStart = 0, meanEnd = 0;   // S0 = sum w G0, S1 = sum w G1
    for (let i = 0, n = grid.size; i < n; i++) {
      meanStart += grid.weight[i] * grid.startTurn[i];
      meanEnd += grid.weight[i] * grid.endTurn[i];
    }
    const rate = meanStart / params.startWhole - meanEnd / params.endWhole;
    if (rate === 0) return turn / 2;
    return -(params.startAngle + turn * meanEnd / params.endWhole) / rate;
  }

  // Newton on Y from the predicted share; true and FOUND set on success.
  function solveFromPrediction(grid, anchors, params) {
    const turn = params.rawTurn;
    const predicted = predictedShare(grid, params, turn);
    let share = predicted;
    for (let step = 0; ; step++) {
      const point = measureEndPoint(grid, anchors, params, share, turn);
      if (!isFinite(point.x) || !isFinite(point.y)) return false;
      if (abs(point.y) <= ROOT_TOLERANCE) {
        if (point.x > 0 && hypot(point.x, point.y) > SMALLEST_CHORD &&
            abs(share - turn / 2) <= PREDICTED_ROOT_REACH) {
          FOUND.share = share; FOUND.turn = turn; FOUND.x = point.x; FOUND.y = point.y;
          return true;
        }
        return false;
      }
      if (step === PREDICTED_ROOT_STEPS) return false;
      const slope = point.dyds;
      if (slope === 0 || !isFinite(slope)) return false;
      share -= point.y / slope;
      if (!isFinite(share) || abs(share - predicted) > PREDICTED_ROOT_REACH) return false;
    }
  }

  // Offers a root with end point (x, y): kept when it ends forwards and
  // turns least so far (the first of equal ones).
  function offerRoot(grid, params, share, turn, x, y) {
    if (!(x > 0)) return;
    const turning = totalTurning(grid, params, share, turn);
    if (!FOUND.any || turning < FOUND.turning) {
      FOUND.any = true;
      FOUND.turning = turning;
      FOUND.share = share; FOUND.turn = turn; FOUND.x = x; FOUND.y = y;
    }
  }

  // A bracket whose values have opposite signs (negative: below 0).
  function brackets(ya, yb) {
    return isFinite(ya) && isFinite(yb) && ((ya < 0) !== (yb < 0));
  }

  // Newton with bisection safeguard inside [a, b] on the fine grid; offers
  // the root it finds. xa, xb: end point x at the bracket ends.
  function refineShare(grid, anchors, params, turn, a, xa, ya, b, xb, yb) {
    if (abs(ya) <= ROOT_TOLERANCE) { offerRoot(grid, params, a, turn, xa, ya); return; }
    if (abs(yb) <= ROOT_TOLERANCE) { offerRoot(grid, params, b, turn, xb, yb); return; }
    const fraction = ya / (ya - yb);
    let guess = (fraction > 0.02 && fraction < 0.98) ? a + fraction * (b - a) : 0.5 * (a + b);
    const lowNegative = ya < 0;
    for (let step = 0; step < REFINEMENT_STEPS; step++) {
      if (!(guess > a && guess < b)) return;
      const point = measureEndPoint(grid, anchors, params, guess, turn);
      if (!isFinite(point.x) || !isFinite(point.y)) return;
      if (abs(point.y) <= ROOT_TOLERANCE) { offerRoot(grid, params, guess, turn, point.x, point.y); return; }
      // Keep the bracket: move the end on the same side as the new value.
      if ((point.y < 0) === lowNegative) a = guess; else b = guess;
      const newton = guess - point.y / point.dyds;
      guess = (newton > a && newton < b) ? newton : 0.5 * (a + b);
    }
  }

  // Examines one sign change of the coarse scan on the fine grid.
  function examineScanPair(fine, anchors, params, turn, a, b, scanStep) {
    const pa = measureEndPoint(fine, anchors, params, a, turn);
    const xa = pa.x, ya = pa.y;
    const pb = measureEndPoint(fine, anchors, params, b, turn);
    const xb = pb.x, yb = pb.y;
    const aIsRoot = abs(ya) <= ROOT_TOLERANCE;
    const bIsRoot = abs(yb) <= ROOT_TOLERANCE;
    if (aIsRoot || bIsRoot) {
      if (aIsRoot) offerRoot(fine, params, a, turn, xa, ya);
      if (bIsRoot) offerRoot(fine, params, b, turn, xb, yb);
      return;
    }
    if (brackets(ya, yb)) { refineShare(fine, anchors, params, turn, a, xa, ya, b, xb, yb); return; }
    // The fine grid moved the root just outside: widen by one scan step.
    const below = a - scanStep;
    const pBelow = measureEndPoint(fine, anchors, params, below, turn);
    const xBelow = pBelow.x, yBelow = pBelow.y;
    if (brackets(yBelow, yb)) { refineShare(fine, anchors, params, turn, below, xBelow, yBelow, b, xb, yb); return; }
    const above = b + scanStep;
    const pAbove = measureEndPoint(fine, anchors, params, above, turn);
    const xAbove = pAbove.x, yAbove = pAbove.y;
    if (brackets(ya, yAbove)) refineShare(fine, anchors, params, turn, a, xa, ya, above, xAbove, yAbove);
  }

  // Scans shares over turn/2 +- SCAN_REACH for one turn; offers its roots.
  function scanTurn(fine, anchors, coarse, params, turn) {
    const first = turn / 2 - SCAN_REACH;
    const scanStep = (2 * SCAN_REACH) / (SCAN_SAMPLES - 1);
    let previousShare = first, previousX = NOT_A_NUMBER, previousY = NOT_A_NUMBER;
    for (let k = 0; k < SCAN_SAMPLES; k++) {
      const share = first + k * scanStep;
      const point = measureEndPoint(coarse, COARSE_ANCHORS, params, share, turn);
      const x = point.x, y = point.y;
      if (k > 0 && brackets(previousY, y) && (previousX > 0 || x > 0)) {
        examineScanPair(fine, anchors, params, turn, previousShare, share, scanStep);
      }
      previousShare = share; previousX = x; previousY = y;
    }
  }

  // Scan over the candidate turns until one yields a root.
  function solveByScan(fine, anchors, params) {
    const raw = params.rawTurn, principal = params.principalTurn;
    let coarseBuilt = false;
    FOUND.any = false;
    FOUND.turning = INFINITY;
    for (let c = 0; c < 4; c++) {
      const turn = c === 0 ? raw : c === 1 ? principal : c === 2 ? principal - TWO_PI : principal + TWO_PI;
      if (c > 0 && abs(turn - raw) <= SAME_TURN_TOLERANCE) continue;
      if (!coarseBuilt) { buildGrid(COARSE_GRID, params); coarseBuilt = true; }
      scanTurn(fine, anchors, COARSE_GRID, params, turn);
      if (FOUND.any) return true;
    }
    return false;
  }

  // Solves a segment from scratch; false when it has no curve. anchors: the
  // segment's tangent anchors on the fine grid.
  function solveSegment(params, shape, anchors) {
    const fine = buildGrid(FINE_GRID, params);
    if (abs(params.startAngle) <= PREDICTED_ROOT_ANGLE_LIMIT &&
        abs(params.endAngle) <= PREDICTED_ROOT_ANGLE_LIMIT &&
        solveFromPrediction(fine, anchors, params)) {
      return finishShape(params, FOUND.share, FOUND.turn, FOUND.x, FOUND.y, shape);
    }
    addBasisRates(fine, params);
    if (!solveByScan(fine, anchors, params)) return false;
    return finishShape(params, FOUND.share, FOUND.turn, FOUND.x, FOUND.y, shape);
  }

  // ------------------------------------------------------------------------
  // Continuation from a nearby shape

  // Newton from the cached shape's share; false when not close enough.
  function continueSegment(params, cached, shape, anchors) {
    if (abs(params.startAngle - cached.startAngle) > NEAR_SOLVE_MAX_ANGLE_CHANGE) return false;
    if (abs(params.endAngle - cached.endAngle) > NEAR_SOLVE_MAX_ANGLE_CHANGE) return false;
    const raw = params.rawTurn, principal = params.principalTurn;
    const turn = abs(raw - cached.turn) <= abs(principal - cached.turn) ? raw : principal;
    if (!(abs(turn - cached.turn) < PI)) return false;
    const grid = FINE_GRID;
    const startShare = cached.startLine * wholeTurn(cached.startLambda);
    let share = startShare;
    for (let step = 0; ; step++) {
      const point = step === 0
        ? buildGridAndMeasure(grid, anchors, params, share, turn)
        : measureEndPoint(grid, anchors, params, share, turn);
      if (!isFinite(point.x) || !isFinite(point.y)) return false;
      if (abs(point.y) <= ROOT_TOLERANCE) {
        if (point.x > 0) return finishShape(params, share, turn, point.x, point.y, shape);
        return false;
      }
      if (step === NEAR_SOLVE_STEPS) return false;
      const slope = point.dyds;
      if (slope === 0 || !isFinite(slope)) return false;
      share -= point.y / slope;
      if (!isFinite(share) || abs(share - startShare) > NEAR_SOLVE_REACH) return false;
    }
  }

  // Continues from a cache when it holds a shape, else solves from scratch.
  function solveSegmentNear(params, cache, shape, anchors) {
    if (cache !== null && cache.length > 0 && continueSegment(params, cache, shape, anchors)) return true;
    return solveSegment(params, shape, anchors);
  }

  // ------------------------------------------------------------------------
  // Spline-level scratch (shared: every solve runs to completion)

  const PARAMS_BEFORE = new SegmentParameters();
  const PARAMS_AFTER = new SegmentParameters();
  const SHAPE_BEFORE = new SegmentShape();
  const SHAPE_AFTER = new SegmentShape();
  const RANGE = { min: 0, max: 0 };

  // ------------------------------------------------------------------------
  // Curvature delta at a knot
  //
  // D = curvature at the start of the segment after knot j minus curvature
  // at the end of the segment before it; NaN when a segment has no curve.

  function curvatureDelta(spline, j, angle, useCaches) {
    const theta = spline.knotAngles, a = spline.segmentAngles, h = spline.segmentLengths;
    const before = j - 1, after = j;
    computeSegmentParameters(theta[j - 1] - a[before], a[before] - angle, spline.segmentPoles[before], PARAMS_BEFORE);
    const solvedBefore = useCaches
      ? solveSegmentNear(PARAMS_BEFORE, spline.segmentCaches[before], SHAPE_BEFORE, spline.tangentAnchors[before])
      : solveSegment(PARAMS_BEFORE, SHAPE_BEFORE, spline.tangentAnchors[before]);
    if (!solvedBefore) return NOT_A_NUMBER;
    computeSegmentParameters(angle - a[after], a[after] - theta[j + 1], spline.segmentPoles[after], PARAMS_AFTER);
    const solvedAfter = useCaches
      ? solveSegmentNear(PARAMS_AFTER, spline.segmentCaches[after], SHAPE_AFTER, spline.tangentAnchors[after])
      : solveSegment(PARAMS_AFTER, SHAPE_AFTER, spline.tangentAnchors[after]);
    if (!solvedAfter) return NOT_A_NUMBER;
    if (useCaches) {
      spline.segmentCaches[before].copyFrom(SHAPE_BEFORE);
      spline.segmentCaches[after].copyFrom(SHAPE_AFTER);
    }
    return shapeEndCurvature(SHAPE_AFTER, PARAMS_AFTER, 0) / h[after] -
      shapeEndCurvature(SHAPE_BEFORE, PARAMS_BEFORE, 1) / h[before];
  }

  // ------------------------------------------------------------------------
  // Rotation range of a knot
  //
  // The angles for which neither neighbouring segment's alignment changes
  // sign: around the mean of the limits the two segments impose.

  function rotationRange(spline, j, range) {
    const theta = spline.knotAngles, a = spline.segmentAngles;
    const before = j - 1, after = j;
    const beforeLimit = a[before] - poleOfAlpha(spline.segmentPoles[before], theta[j - 1] - a[before]);
    const afterLimit = a[after] + poleOfBeta(spline.segmentPoles[after], a[after] - theta[j + 1]);
    const axis = (beforeLimit + afterLimit) / 2;
    const halfWidth = (PI - abs(reduceAngle(beforeLimit - afterLimit))) / 2;
    range.min = axis - halfWidth;
    range.max = axis + halfWidth;
    return range;
  }

  // ------------------------------------------------------------------------
  // Solving a knot angle: the root of D inside the rotation range

  // Fallback: plain bisection over the whole range.
  function bisectKnotAngle(spline, j, rangeMin, rangeMax, probe) {
    const first = curvatureDelta(spline, j, rangeMin + probe, false);
    const lowSign = isNaN(first) ? 1 : signOf(first);
    let lo = rangeMin, hi = rangeMax;
    for (let step = 0; step < BISECTION_STEPS; step++) {
      const mid = 0.5 * (lo + hi);
      const value = curvatureDelta(spline, j, mid, true);
      const sign = isNaN(value) ? 1 : signOf(value);
      if (sign === lowSign) lo = mid; else hi = mid;
    }
    return 0.5 * (lo + hi);
  }

  function solveKnotAngle(spline, j, rangeMin, rangeMax) {
    const width = rangeMax - rangeMin;
    const probe = min(SIGN_PROBE_STEP, width / 4);
    const low = rangeMin + probe, high = rangeMax - probe;
    const lowSigns = spline.lowSigns;

    // No room inside the range.
    if (high <= low) {
      lowSigns[j] = 0;
      return bisectKnotAngle(spline, j, rangeMin, rangeMax, probe);
    }

    // Sign of D just inside the low end (fresh solves, kept across sweeps).
    if (lowSigns[j] === 0) {
      const atLow = curvatureDelta(spline, j, low, false);
      if (!isFinite(atLow)) return bisectKnotAngle(spline, j, rangeMin, rangeMax, probe);
      lowSigns[j] = signOf(atLow);
    }
    const lowSign = lowSigns[j];

    // Start at the current angle.
    const guess = min(max(spline.knotAngles[j], low), high);
    const atGuess = curvatureDelta(spline, j, guess, true);
    if (!isFinite(atGuess)) {
      lowSigns[j] = 0;
      return bisectKnotAngle(spline, j, rangeMin, rangeMax, probe);
    }

    // Bracket search, stepping from the guess towards the root.
    const guessBelow = signOf(atGuess) === lowSign;
    const previousUpdate = spline.previousUpdates[j];
    const firstStep = previousUpdate !== 0
      ? max(2 * abs(previousUpdate), SMALLEST_BRACKET_STEP)
      : FIRST_BRACKET_STEP;
    let step = min(firstStep, width / 4);
    let lower = guess, lowerValue = atGuess;   // below the root
    let upper = guess, upperValue = atGuess;   // above the root
    let bracketed = false;
    for (let tries = 0; tries < ROOT_ITERATIONS; tries++) {
      const x = guessBelow ? min(lower + step, high) : max(upper - step, low);
      const value = curvatureDelta(spline, j, x, true);
      if (!isFinite(value)) break;
      const below = signOf(value) === lowSign;
      if (below) { lower = x; lowerValue = value; } else { upper = x; upperValue = value; }
      if (below !== guessBelow) { bracketed = true; break; }
      if (x === high || x === low) break;
      step *= BRACKET_GROWTH;
    }
    if (!bracketed) {
      lowSigns[j] = 0;
      return bisectKnotAngle(spline, j, rangeMin, rangeMax, probe);
    }

    // Illinois false position; every fourth step bisects.
    let lastReplaced = 0;   // -1 lower, +1 upper
    for (let iter = 0; iter < ROOT_ITERATIONS && upper - lower > KNOT_ANGLE_TOLERANCE; iter++) {
      const falsePosition = lower - lowerValue * (upper - lower) / (upperValue - lowerValue);
      const candidate = (falsePosition > lower && falsePosition < upper && iter % 4 !== 3)
        ? falsePosition : 0.5 * (lower + upper);
      const value = curvatureDelta(spline, j, candidate, true);
      if (!isFinite(value)) {
        lowSigns[j] = 0;
        return bisectKnotAngle(spline, j, rangeMin, rangeMax, probe);
      }
      if (value === 0) return candidate;
      if (signOf(value) === lowSign) {
        lower = candidate; lowerValue = value;
        if (lastReplaced === -1) upperValue *= 0.5;
        lastReplaced = -1;
      } else {
        upper = candidate; upperValue = value;
        if (lastReplaced === 1) lowerValue *= 0.5;
        lastReplaced = 1;
      }
    }
    return 0.5 * (lower + upper);
  }

  // ------------------------------------------------------------------------
  // End knots of an open spline

  function firstEndAngle(spline) {
    const a0 = spline.segmentAngles[0];
    return a0 + 0.5 * sin(2 * (a0 - spline.knotAngles[1]));
  }

  function lastEndAngle(spline) {
    const last = spline.knotAngles.length - 1;
    const aLast = spline.segmentAngles[last - 1];
    const alpha = spline.knotAngles[last - 1] - aLast;
    return aLast - 0.5 * sin(2 * alpha);
  }

  // ------------------------------------------------------------------------
  // setKnots

  // Drops points closer than DUPLICATE_POINT_DISTANCE to the last kept one.
  function cleanKnots(points) {
    const kept = [];
    for (let i = 0; i < points.length; i++) {
      const p = points[i];
      if (kept.length > 0) {
        const q = kept[kept.length - 1];
        if (hypot(p.x - q.x, p.y - q.y) < DUPLICATE_POINT_DISTANCE) continue;
      }
      kept.push({ x: p.x, y: p.y });
    }
    return kept;
  }

  function validateKnots(points) {
    if (!Array.isArray(points)) throw new TypeError("S9Spline.setKnots expects an array");
    for (let i = 0; i < points.length; i++) {
      const p = points[i];
      if (p === null || typeof p !== "object" || !isFinite(p.x) || !isFinite(p.y)) {
        throw new TypeError("S9Spline knot must have finite x and y");
      }
    }
  }

  // Chord angle (math frame) and length of every segment.
  function measureChords(spline) {
    const knots = spline.knots;
    for (let i = 0; i + 1 < knots.length; i++) {
      const dx = knots[i + 1].x - knots[i].x, dy = knots[i + 1].y - knots[i].y;
      spline.segmentAngles[i] = atan2(-dy, dx);
      spline.segmentLengths[i] = hypot(dx, dy);
    }
  }

  // Fresh per-knot and per-segment state for a new point count.
  function resetSolverState(spline, pointCount) {
    const segmentCount = pointCount - 1;
    spline.segmentAngles = new Float64Array(segmentCount);
    spline.segmentLengths = new Float64Array(segmentCount);
    spline.knotAngles = new Float64Array(pointCount);
    spline.pinned = new Uint8Array(pointCount);
    spline.previousUpdates = new Float64Array(pointCount);
    spline.lowSigns = new Int8Array(pointCount);
    spline.segmentCaches = [];
    spline.tangentAnchors = [];
    spline.segmentPoles = [];
    spline.shapes = [];
    spline.shapeSolved = new Uint8Array(segmentCount);
    spline.jacobian = {
      valid: false,
      lower: new Float64Array(pointCount),
      diagonal: new Float64Array(pointCount),
      upper: new Float64Array(pointCount),
    };
    spline.lastKnots = new Float64Array(2 * pointCount);   // knots of the last Newton solve
    spline.lastMove = new Float64Array(2 * pointCount);    // their move from the one before
    spline.lastChange = new Float64Array(pointCount);      // the angles' change it caused
    for (let i = 0; i < segmentCount; i++) {
      spline.segmentCaches.push(new SegmentShape());
      spline.tangentAnchors.push(new TangentAnchors(FINE_CAPACITY));
      spline.segmentPoles.push(new SegmentPoles());
      spline.shapes.push(new SegmentShape());
    }
  }

  // Cold start: chord-weighted tangents, then centring in the ranges.
  function initialKnotAngles(spline) {
    const theta = spline.knotAngles, a = spline.segmentAngles, h = spline.segmentLengths;
    const last = theta.length - 1;
    for (let i = 1; i < last; i++) {
      const a0 = a[i - 1], l0 = h[i - 1], a1 = a[i], l1 = h[i];
      theta[i] = a0 + (a1 - a0) * l0 / (l0 + l1);
    }
    theta[0] = a[0];
    theta[last] = a[last - 1];
    if (theta.length > 2) {
      for (let pass = 0; pass < CENTRING_PASSES; pass++) {
        theta[0] = firstEndAngle(spline);
        for (let j = 1; j < last; j++) {
          rotationRange(spline, j, RANGE);
          theta[j] = 0.5 * (RANGE.min + RANGE.max);
        }
        theta[last] = lastEndAngle(spline);
      }
    }
  }

  // Gauss-Seidel sweeps over the knots until the angles settle.
  function sweepKnotAngles(spline) {
    const theta = spline.knotAngles, pinned = spline.pinned, updates = spline.previousUpdates;
    const last = theta.length - 1;
    for (let sweep = 0; sweep < MAX_SWEEPS; sweep++) {
      // A knot squeezed into a narrow range is held at its middle.
      for (let j = 1; j < last; j++) {
        rotationRange(spline, j, RANGE);
        const width = RANGE.max - RANGE.min;
        pinned[j] = (pinned[j] ? width < UNPIN_RANGE_WIDTH : width < PIN_RANGE_WIDTH) ? 1 : 0;
      }
      let largestChange = 0;
      const first = firstEndAngle(spline);
      largestChange = max(largestChange, abs(first - theta[0]));
      theta[0] = first;
      for (let j = 1; j < last; j++) {
        rotationRange(spline, j, RANGE);
        const solved = pinned[j]
          ? 0.5 * (RANGE.min + RANGE.max)
          : solveKnotAngle(spline, j, RANGE.min, RANGE.max);
        let update = solved - theta[j];
        // Damp a step that reverses the previous one (oscillation).
        if (update * updates[j] < 0 && abs(update) < HALF_PI) update *= OSCILLATION_DAMPING;
        updates[j] = update;
        theta[j] += update;
        largestChange = max(largestChange, abs(update));
      }
      const lastAngle = lastEndAngle(spline);
      largestChange = max(largestChange, abs(lastAngle - theta[last]));
      theta[last] = lastAngle;
      if (largestChange < SWEEP_STOP) break;
    }
  }

  // ------------------------------------------------------------------------
  // Newton on the knot angles
  //
  // The sweeps converge linearly, and slowly where knots are coupled. The
  // angles they settle on solve D = 0 at every inner knot, the end knots
  // following their rules: a system whose Jacobian is tridiagonal (D at
  // knot j depends on the angles at j - 1, j and j + 1 only). Newton on it
  // takes the Jacobian from one-sided differences of the segments' end
  // curvatures and keeps it current with Broyden updates, from one drag
  // step to the next too, rebuilding it where it stops contracting fast; a
  // warm solve starts from the last solve's angle change. It stops far
  // inside the sweeps' 1e-5, so both land on the same curve. The result is
  // accepted only where the sweeps could have left it: every knot inside
  // its rotation range and none pinned; otherwise (and when Newton fails)
  // the sweeps run from the state before.

  const NEWTON_STOP = 1e-9;               // largest knot angle step of a converged solve
  const NEWTON_STEPS = 24;
  const NEWTON_MAX_STEP = 0.25;           // larger steps are shortened (continuation reach)
  const NEWTON_DIFFERENCE = 1e-6;         // knot angle step of the Jacobian's differences
  const NEWTON_SLOW = 0.05;               // a reused Jacobian contracting worse is rebuilt

  // End curvatures (1/px) of one segment solve.
  const SEGMENT_CURVATURES = { start: 0, end: 0 };

  // Solves segment i for the knot angles thetaStart, thetaEnd, continuing
  // from its cache; keep: the cache and the final shape take the result.
  function segmentCurvatures(spline, i, thetaStart, thetaEnd, keep) {
    const a = spline.segmentAngles[i], h = spline.segmentLengths[i];
    computeSegmentParameters(thetaStart - a, a - thetaEnd, spline.segmentPoles[i], PARAMS_BEFORE);
    const shape = keep ? spline.shapes[i] : SHAPE_BEFORE;
    if (!solveSegmentNear(PARAMS_BEFORE, spline.segmentCaches[i], shape, spline.tangentAnchors[i])) return null;
    if (keep) spline.segmentCaches[i].copyFrom(shape);
    SEGMENT_CURVATURES.start = shapeEndCurvature(shape, PARAMS_BEFORE, 0) / h;
    SEGMENT_CURVATURES.end = shapeEndCurvature(shape, PARAMS_BEFORE, 1) / h;
    return SEGMENT_CURVATURES;
  }

  // Newton scratch, grown to the largest spline seen.
  let NEWTON = null;
  function newtonScratch(pointCount) {
    if (NEWTON === null || NEWTON.theta.length < pointCount) {
      NEWTON = {
        theta: new Float64Array(pointCount),        // the angles before, for a fallback
        startCurvature: new Float64Array(pointCount),
        endCurvature: new Float64Array(pointCount),
        residual: new Float64Array(pointCount),
        previousResidual: new Float64Array(pointCount),
        step: new Float64Array(pointCount),
        applied: new Float64Array(pointCount),     // the step taken (shortened)
        work: new Float64Array(pointCount),
        caches: [],
      };
      for (let i = 0; i < pointCount; i++) NEWTON.caches.push(new SegmentShape());
    }
    return NEWTON;
  }

  // Sets the end knots from the inner ones and solves every segment there
  // (caches and final shapes updated); fills the residuals D. False when a
  // segment fails.
  function newtonResiduals(spline, scratch) {
    const theta = spline.knotAngles, last = theta.length - 1;
    theta[0] = firstEndAngle(spline);
    theta[last] = lastEndAngle(spline);
    for (let i = 0; i < last; i++) {
      const k = segmentCurvatures(spline, i, theta[i], theta[i + 1], true);
      if (k === null || !isFinite(k.start) || !isFinite(k.end)) return false;
      scratch.startCurvature[i] = k.start;
      scratch.endCurvature[i] = k.end;
    }
    for (let j = 1; j < last; j++) scratch.residual[j] = scratch.startCurvature[j] - scratch.endCurvature[j - 1];
    return true;
  }

  // The angles of segment i's ends with inner knot j moved by delta (the
  // end knots following their rules); the knot angles are left unchanged.
  const MOVED_ENDS = { start: 0, end: 0 };
  function movedSegmentEnds(spline, i, j, delta) {
    const theta = spline.knotAngles, last = theta.length - 1;
    const kept = theta[j];
    theta[j] = kept + delta;
    MOVED_ENDS.start = i === 0 ? firstEndAngle(spline) : theta[i];
    MOVED_ENDS.end = i + 1 === last ? lastEndAngle(spline) : theta[i + 1];
    theta[j] = kept;
    return MOVED_ENDS;
  }

  // The tridiagonal Jacobian of D by one-sided differences; false when a
  // segment fails. Row j: lower (by knot j - 1), diagonal, upper (j + 1).
  function newtonJacobian(spline, scratch, jacobian) {
    const last = spline.knotAngles.length - 1;
    const lower = jacobian.lower, diagonal = jacobian.diagonal, upper = jacobian.upper;
    for (let j = 1; j < last; j++) { lower[j] = 0; diagonal[j] = 0; upper[j] = 0; }
    for (let i = 0; i < last; i++) {
      // Segment i joins knots i and i + 1; its start curvature enters D at
      // knot i, its end curvature (negated) D at knot i + 1.
      for (let j = i; j <= i + 1; j++) {
        if (j < 1 || j >= last) continue;
        const ends = movedSegmentEnds(spline, i, j, NEWTON_DIFFERENCE);
        const k = segmentCurvatures(spline, i, ends.start, ends.end, false);
        if (k === null || !isFinite(k.start) || !isFinite(k.end)) return false;
        const dStart = (k.start - scratch.startCurvature[i]) / NEWTON_DIFFERENCE;
        const dEnd = (k.end - scratch.endCurvature[i]) / NEWTON_DIFFERENCE;
        if (i >= 1) {
          if (j === i) diagonal[i] += dStart; else upper[i] += dStart;
        }
        if (i + 1 < last) {
          if (j === i + 1) diagonal[i + 1] -= dEnd; else lower[i + 1] -= dEnd;
        }
      }
    }
    jacobian.valid = true;
    return true;
  }

  // Solves the tridiagonal system J step = -residual (Thomas algorithm);
  // false when it is singular or not finite.
  function newtonStep(spline, scratch, jacobian) {
    const last = spline.knotAngles.length - 1;
    const lower = jacobian.lower, diagonal = jacobian.diagonal, upper = jacobian.upper;
    const step = scratch.step, work = scratch.work, residual = scratch.residual;
    let pivot = diagonal[1];
    if (!(pivot !== 0 && isFinite(pivot))) return false;
    step[1] = -residual[1] / pivot;
    for (let j = 2; j < last; j++) {
      work[j] = upper[j - 1] / pivot;
      pivot = diagonal[j] - lower[j] * work[j];
      if (!(pivot !== 0 && isFinite(pivot))) return false;
      step[j] = (-residual[j] - lower[j] * step[j - 1]) / pivot;
    }
    for (let j = last - 2; j >= 1; j--) step[j] -= work[j + 1] * step[j + 1];
    for (let j = 1; j < last; j++) if (!isFinite(step[j])) return false;
    return true;
  }

  // The largest inner knot angle change of a step.
  function largestStep(step, last) {
    let size = 0;
    for (let j = 1; j < last; j++) size = max(size, abs(step[j]));
    return size;
  }

  // Whether every inner knot sits where a sweep could leave it: inside its
  // rotation range (off the probes at its ends) and not pinned.
  function newtonAcceptable(spline) {
    const theta = spline.knotAngles, last = theta.length - 1;
    for (let j = 1; j < last; j++) {
      rotationRange(spline, j, RANGE);
      const width = RANGE.max - RANGE.min;
      if (!(width >= UNPIN_RANGE_WIDTH) || spline.pinned[j]) return false;
      const probe = min(SIGN_PROBE_STEP, width / 4);
      if (!(theta[j] > RANGE.min + probe && theta[j] < RANGE.max - probe)) return false;
    }
    return true;
  }

  // Broyden's update of the Jacobian after a step, row by row within its
  // band (Schubert): each row then maps the step to the change it caused in
  // D. Free (no segment solves), and it keeps a reused Jacobian contracting.
  function newtonBroyden(spline, scratch, jacobian, applied) {
    const last = spline.knotAngles.length - 1;
    const lower = jacobian.lower, diagonal = jacobian.diagonal, upper = jacobian.upper;
    const residual = scratch.residual, before = scratch.previousResidual;
    for (let j = 1; j < last; j++) {
      const sl = j > 1 ? applied[j - 1] : 0, sd = applied[j], su = j + 1 < last ? applied[j + 1] : 0;
      const norm = sl * sl + sd * sd + su * su;
      if (!(norm > 0)) continue;
      const miss = (residual[j] - before[j]) - (lower[j] * sl + diagonal[j] * sd + upper[j] * su);
      const scale = miss / norm;
      if (!isFinite(scale)) continue;
      lower[j] += scale * sl;
      diagonal[j] += scale * sd;
      upper[j] += scale * su;
    }
  }

  // The first guess of a warm solve: the angles move as they moved in the
  // last solve, in proportion to how much of the last knot move repeats
  // (a drag moves its knot by about the same step each time).
  function newtonFirstGuess(spline) {
    const knots = spline.knots, theta = spline.knotAngles, last = theta.length - 1;
    const moved = spline.lastMove, at = spline.lastKnots, change = spline.lastChange;
    let along = 0, size = 0;
    for (let i = 0; i <= last; i++) {
      const dx = knots[i].x - at[2 * i], dy = knots[i].y - at[2 * i + 1];
      along += dx * moved[2 * i] + dy * moved[2 * i + 1];
      size += moved[2 * i] * moved[2 * i] + moved[2 * i + 1] * moved[2 * i + 1];
    }
    const share = size > 0 ? along / size : 0;
    if (!(abs(share) <= 2)) return;
    for (let j = 1; j < last; j++) theta[j] += share * change[j];
  }

  // Remembers this solve's knot move and angle change for the next guess.
  function newtonRemember(spline, scratch, warm) {
    const knots = spline.knots, theta = spline.knotAngles, last = theta.length - 1;
    const moved = spline.lastMove, at = spline.lastKnots, change = spline.lastChange;
    for (let i = 0; i <= last; i++) {
      moved[2 * i] = warm ? knots[i].x - at[2 * i] : 0;
      moved[2 * i + 1] = warm ? knots[i].y - at[2 * i + 1] : 0;
      at[2 * i] = knots[i].x;
      at[2 * i + 1] = knots[i].y;
      change[i] = warm ? theta[i] - scratch.theta[i] : 0;
    }
  }

  // Newton from the current angles (warm: they are the last solve's).
  // True with the angles, caches and final shapes set; false with the
  // angles and caches as they were.
  function newtonKnotAngles(spline, warm) {
    const theta = spline.knotAngles, last = theta.length - 1;
    const segmentCount = last;
    const scratch = newtonScratch(theta.length);
    const jacobian = spline.jacobian;
    const step = scratch.step, applied = scratch.applied;
    scratch.theta.set(theta);
    for (let i = 0; i < segmentCount; i++) scratch.caches[i].copyFrom(spline.segmentCaches[i]);
    if (warm) newtonFirstGuess(spline);
    let converged = false;
    let previousSize = INFINITY;
    for (let iteration = 0; iteration < NEWTON_STEPS; iteration++) {
      if (!newtonResiduals(spline, scratch)) break;
      if (iteration > 0) newtonBroyden(spline, scratch, jacobian, applied);
      let fresh = false;          // the Jacobian was built at these angles
      if (!jacobian.valid) {
        if (!newtonJacobian(spline, scratch, jacobian)) break;
        fresh = true;
      }
      if (!newtonStep(spline, scratch, jacobian)) break;
      let size = largestStep(step, last);
      if (size < NEWTON_STOP) { converged = true; break; }
      // A reused Jacobian that stopped contracting fast: rebuild it here.
      if (!fresh && size > NEWTON_SLOW * previousSize) {
        if (!newtonJacobian(spline, scratch, jacobian) || !newtonStep(spline, scratch, jacobian)) break;
        size = largestStep(step, last);
        if (size < NEWTON_STOP) { converged = true; break; }
      }
      previousSize = size;
      const shorten = size > NEWTON_MAX_STEP ? NEWTON_MAX_STEP / size : 1;
      for (let j = 1; j < last; j++) {
        applied[j] = shorten * step[j];
        theta[j] += applied[j];
      }
      scratch.previousResidual.set(scratch.residual);
    }
    if (converged && newtonAcceptable(spline)) {
      for (let j = 1; j < last; j++) spline.previousUpdates[j] = theta[j] - scratch.theta[j];
      for (let i = 0; i < segmentCount; i++) spline.shapeSolved[i] = 1;
      newtonRemember(spline, scratch, warm);
      return true;
    }
    jacobian.valid = false;
    theta.set(scratch.theta.subarray(0, theta.length));
    for (let i = 0; i < segmentCount; i++) spline.segmentCaches[i].copyFrom(scratch.caches[i]);
    newtonRemember(spline, scratch, false);
    return false;
  }

  // Solves every segment once for the final angles.
  function solveFinalShapes(spline) {
    const theta = spline.knotAngles, a = spline.segmentAngles;
    for (let i = 0; i < a.length; i++) {
      computeSegmentParameters(theta[i] - a[i], a[i] - theta[i + 1], spline.segmentPoles[i], PARAMS_BEFORE);
      const shape = spline.shapes[i];
      if (solveSegmentNear(PARAMS_BEFORE, spline.segmentCaches[i], shape, spline.tangentAnchors[i])) {
        spline.segmentCaches[i].copyFrom(shape);
        spline.shapeSolved[i] = 1;
      } else {
        spline.shapeSolved[i] = 0;
      }
    }
  }

  // ------------------------------------------------------------------------
  // Sampling

  // Samples of a segment without a curve: evenly spaced on the chord.
  function sampleStraight(start, end, points) {
    const last = STRAIGHT_SEGMENT_POINTS - 1;
    points.push({ x: start.x, y: start.y, curvature: 0 });
    for (let k = 1; k < last; k++) {
      const t = k / last;
      points.push({ x: start.x + (end.x - start.x) * t, y: start.y + (end.y - start.y) * t, curvature: 0 });
    }
    points.push({ x: end.x, y: end.y, curvature: 0 });
  }

  // The tangent turns slowly along a sampled curve: one anchor serves many
  // nodes in a row. It is kept from one sampled segment to the next.
  const SAMPLE_ANCHOR = new TangentAnchors(1);

  // Samples of a solved segment: the unit tangent integrated panel by panel.
  function sampleShape(shape, start, end, chordAngle, chordLength, points) {
    const lambda0 = shape.startLambda, lambda1 = shape.endLambda;
    const scale0 = cornerScale(lambda0, shape.startEta), rounding0 = cornerRounding(lambda0);
    const scale1 = cornerScale(lambda1, shape.endEta), rounding1 = cornerRounding(lambda1);
    const bulge0 = shape.startEta * rounding0 / 2, bulge1 = shape.endEta * rounding1 / 2;
    const farU1 = 1 / sqrt(1 + lambda1);
    const startAngle = shape.startAngle, startLine = shape.startLine, endLine = shape.endLine;
    const length = shape.length;
    // More samples for curves that turn more.
    const turnEstimate = abs(startLine) * (0.5 + lambda0) + abs(endLine) * (0.5 + lambda1);
    const count = min(max(ceil(max(MIN_SEGMENT_SAMPLES, SAMPLES_PER_TURN * turnEstimate)),
      MIN_SEGMENT_SAMPLES), MAX_SEGMENT_SAMPLES);
    const cosA = cos(chordAngle), sinA = sin(chordAngle);
    // A corner's rate varies over a length of about r + 1/lambda at a
    // distance r from its end: panels closer than CORNER_PANELS of those
    // lengths take the full rule; elsewhere the tangent turns so little
    // across a panel that three nodes integrate it to below 1e-6 px.
    const startReach = lambda0 > 0 ? CORNER_PANELS - count / lambda0 : -1;
    const endReach = lambda1 > 0 ? CORNER_PANELS - count / lambda1 : -1;
    const panel = 1 / count;
    // Screen curvature (y down) is the mirror of the math-frame curvature.
    const curvatureScale = -1 / (length * chordLength);
    // The anchor in locals for the loop (see "Unit tangents at the grid nodes").
    let anchorAngle = SAMPLE_ANCHOR.angle[0], anchorCos = SAMPLE_ANCHOR.cos[0], anchorSin = SAMPLE_ANCHOR.sin[0];
    let x = 0, y = 0;   // position on the unit chord
    points.push({ x: start.x, y: start.y, curvature: curvatureScale * shapeTurnRate(shape, 0, scale0, rounding0, scale1, rounding1) });
    for (let k = 1; k <= count; k++) {
      const left = (k - 1) * panel;
      let dx = 0, dy = 0;
      const rule = (k - 1 < startReach || count - k < endReach) ? SAMPLE_RULE : LIGHT_RULE;
      const nodes = rule.nodes, weights = rule.weights, perPanel = nodes.length;
      for (let i = 0; i < perPanel; i++) {
        // Tangent angle phi(t) = startAngle + L0 G0(t) + L1 G1(t).
        const t = left + panel * nodes[i];
        const phi = startAngle +
          startLine * startBasisTurn(t, lambda0, scale0, bulge0) +
          endLine * endBasisTurn(t, lambda1, scale1, bulge1, farU1);
        let c, s;
        const d = phi - anchorAngle;
        if (abs(d) <= TANGENT_SERIES_REACH) {
          c = rotatedCos(anchorCos, anchorSin, d);
          s = rotatedSin(anchorCos, anchorSin, d);
        } else {
          c = cos(phi); s = sin(phi);
          anchorAngle = phi; anchorCos = c; anchorSin = s;
        }
        dx += weights[i] * c;
        dy += weights[i] * s;
      }
      x += dx * panel * length;
      y += dy * panel * length;
      const t = k / count;
      const curvature = curvatureScale * shapeTurnRate(shape, t, scale0, rounding0, scale1, rounding1);
      if (k === count) {
        points.push({ x: end.x, y: end.y, curvature: curvature });
      } else {
        points.push({
          x: start.x + chordLength * (x * cosA - y * sinA),
          y: start.y + chordLength * (-x * sinA - y * cosA),
          curvature: curvature,
        });
      }
    }
    SAMPLE_ANCHOR.angle[0] = anchorAngle; SAMPLE_ANCHOR.cos[0] = anchorCos; SAMPLE_ANCHOR.sin[0] = anchorSin;
  }

  // ------------------------------------------------------------------------
  // Public interface

  function S9Spline() {
    this.knots = [];              // cleaned points (screen coordinates)
    this.segmentAngles = null;    // a[i]: chord angle of segment i (math frame)
    this.segmentLengths = null;   // h[i]: chord length of segment i
    this.knotAngles = null;       // theta[j]: tangent angle at point j (math frame)
    this.segmentCaches = null;    // last solved shape per segment (continuation)
    this.tangentAnchors = null;   // per segment, tangent anchors of its fine-grid nodes
    this.segmentPoles = null;     // per segment, its last pole axes
    this.pinned = null;           // knot held at the middle of its range
    this.previousUpdates = null;  // last applied angle change per knot
    this.lowSigns = null;         // sign of D near the low end of the range; 0 unknown
    this.shapes = null;           // final shape per segment
    this.shapeSolved = null;      // whether shapes[i] holds a curve
    this.jacobian = null;         // last Jacobian of the knot equations (Newton)
    this.solved = false;          // the last setKnots produced a solution
  }

  // setKnots(points): points is an array of {x, y} in screen coordinates
  // (the line's start, its knots, its end). Solves the whole spline; a later
  // call with the same number of points starts from this solution, which is
  // what keeps a drag cheap. Throws a TypeError for a non-array or a point
  // without finite x and y; never throws after that (a segment that cannot
  // be solved is drawn straight).
  S9Spline.prototype.setKnots = function (points) {
    validateKnots(points);
    const knots = cleanKnots(points);
    const warm = this.solved && this.knotAngles !== null && this.knotAngles.length === knots.length;
    this.knots = knots;
    if (knots.length < 2) {
      this.solved = false;
      return;
    }
    if (!warm) resetSolverState(this, knots.length);
    measureChords(this);
    if (!warm) initialKnotAngles(this);
    if (knots.length > 2 && newtonKnotAngles(this, warm)) {
      this.solved = true;
      return;
    }
    sweepKnotAngles(this);
    solveFinalShapes(this);
    this.solved = true;
  };

  // sample() -> {points, totalLength}: the curve in order, each point with
  // x, y (screen coordinates) and curvature (signed, 1/px; positive where
  // the line turns clockwise on screen). Every inner knot appears twice in a
  // row, as the end of one segment and the start of the next. totalLength
  // is the arc length. Empty before a solve with at least two distinct points.
  S9Spline.prototype.sample = function () {
    const points = [];
    if (!this.solved || this.knots.length < 2) return { points: points, totalLength: 0 };
    let totalLength = 0;
    for (let i = 0; i + 1 < this.knots.length; i++) {
      const start = this.knots[i], end = this.knots[i + 1];
      const h = this.segmentLengths[i];
      if (this.shapeSolved[i]) {
        const shape = this.shapes[i];
        sampleShape(shape, start, end, this.segmentAngles[i], h, points);
        totalLength += h * shape.length;
      } else {
        sampleStraight(start, end, points);
        totalLength += h;
      }
    }
    return { points: points, totalLength: totalLength };
  };

  return S9Spline;
})();
