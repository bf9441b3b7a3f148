// Words for what the module answered and decided, shared by the page and its worker.

export function describeStatus(status) {
  switch (status) {
    case 0: return 'corrected';
    case 1:
    case -128: return 'cancelled';
    case -108: return 'not enough memory';
    case -200: return 'the image cannot be corrected';
    case -19:
    case -23:
    case -36: return 'a data file of the skin-tone correction could not be read';
    default: return `the correction failed (status ${status})`;
  }
}

const round = (x, digits = 1) => Number(x).toFixed(digits);
const triple = (v) => v.join(', ');

// One line per decision, from the fields of the tool's report.
export function describeDecisions(d) {
  const lines = [];
  if (d.borders) {
    if (d.borders.found) {
      const { left, top, right, bottom } = d.borders;
      lines.push(`uniform border found: the picture inside is ${right - left} x ${bottom - top} pixels`);
    } else {
      lines.push('no border found');
    }
  }
  if (d.estimatedOn) lines.push(`judged on a reduced copy of ${d.estimatedOn.width} x ${d.estimatedOn.height} pixels`);
  const levels = d.levels;
  if (levels) {
    if (!levels.applied) {
      lines.push('levels left as they were');
    } else {
      if (levels.whitePoints === 'per channel') lines.push(`colour cast removed: white point ${triple(levels.white)}`);
      else if (levels.whitePoints === 'shared') lines.push(`white point ${levels.white[0]} for all three channels`);
      else lines.push(`colour cast partly removed (${Math.round(levels.whitePerChannel * 100)} %): white point ${triple(levels.white)}`);
      if (levels.blackPoints === 'per channel') lines.push(`black point set per channel: ${triple(levels.black)}`);
      else if (levels.blackPoints === 'shared') lines.push(`black point ${levels.black[0]} for all three channels`);
      else lines.push(`black point partly per channel: ${triple(levels.black)}`);
    }
  }
  if (d.estimatedGamma !== undefined) {
    lines.push(`gamma judged ${round(d.estimatedGamma, 2)} from the saturation; corrected at gamma ${round(d.workingGamma, 2)}, saturation exponent ${round(d.saturationExponent, 2)}`);
  } else if (d.workingGamma !== undefined) {
    lines.push(`corrected at gamma ${round(d.workingGamma, 2)}`);
  }
  const contrast = d.contrast;
  if (contrast) {
    if (contrast.applied) {
      lines.push(`contrast equalised: amount ${contrast.amountPercent} %, black point ${contrast.blackPoint}`);
    } else {
      lines.push('contrast left as it was');
    }
  }
  const skin = d.skin;
  if (skin) {
    if (!skin.found) {
      lines.push('no skin found');
    } else if (!skin.target) {
      lines.push(`skin found (${triple(skin.found)}), left as it was`);
    } else {
      lines.push(`skin tone moved from ${triple(skin.found)} towards ${triple(skin.target)}`);
    }
  }
  const sharpen = d.sharpen;
  if (sharpen) {
    if (sharpen.path === 'simple') {
      lines.push(sharpen.amount > 0 ? `sharpened lightly: amount ${sharpen.amount} %` : 'not sharpened');
    } else {
      const edges = sharpen.edgeBlur > 0 ? `edges ${round(sharpen.edgeBlur)} px soft` : 'no clear edges';
      lines.push(sharpen.amount > 0 ? `sharpened: ${edges}, amount ${sharpen.amount} %` : `not sharpened: ${edges}`);
      if (sharpen.blurWidth > 0) lines.push(`noise suppressed: noise level ${round(sharpen.noiseLevel)}, blur ${round(sharpen.blurWidth, 2)} px`);
    }
  }
  return lines;
}
